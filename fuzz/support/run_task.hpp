#pragma once
// Runs one awaitable on a private io_context until it has finished. Work it started and left behind (an
// ad-end timer, say) is dropped with the context rather than waited for.
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace wavelark::fuzz {

template <class T>
T run_task(boost::asio::awaitable<T> task) {
  boost::asio::io_context io;
  std::optional<T> out;
  boost::asio::co_spawn(
      io, [&]() -> boost::asio::awaitable<void> { out.emplace(co_await std::move(task)); }, boost::asio::detached);
  while (!out && io.run_one() > 0) {
  }
  return std::move(*out);
}

inline void run_task(boost::asio::awaitable<void> task) {
  boost::asio::io_context io;
  bool done = false;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        co_await std::move(task);
        done = true;
      },
      boost::asio::detached);
  while (!done && io.run_one() > 0) {
  }
}

}  // namespace wavelark::fuzz
