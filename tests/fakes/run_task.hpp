#pragma once
// Runs one coroutine to completion on a fresh io_context with a few threads (tests only).
#include <gtest/gtest.h>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <thread>
#include <vector>

// ASSERT_* returns, which a coroutine cannot: this one fails the test and leaves with co_return.
#define CO_ASSERT(cond)                             \
  if (!(cond)) {                                    \
    ADD_FAILURE() << "assertion failed: " << #cond; \
    co_return;                                      \
  }

namespace wavelark::fakes {

template <class T>
T run_task(boost::asio::awaitable<T> task, unsigned threads = 2) {
  boost::asio::io_context io;
  auto fut = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
  std::vector<std::thread> pool;
  for (unsigned i = 1; i < threads; ++i) pool.emplace_back([&io] { io.run(); });
  io.run();
  for (auto& t : pool) t.join();
  return fut.get();
}

}  // namespace wavelark::fakes
