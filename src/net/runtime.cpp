/*
 * Runs one io_context on a small pool of threads. The work guard keeps the threads waiting when
 * nothing is queued, until stop() drops it, halts the context and joins them. The destructor calls
 * stop() too, and a second call finds no threads left.
 */
#include "net/runtime.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <cstdio>
#include <exception>

namespace wavelark::net {

struct Runtime::Guard {
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work;
};

Runtime::Runtime(unsigned threads) : io_(std::make_unique<boost::asio::io_context>()) {
  guard_ = std::make_unique<Guard>(Guard{boost::asio::make_work_guard(*io_)});
  // With 0 requested, 4 cores give 4 threads and an unknown core count gives 2; a request for 16
  // is cut to 8.
  if (threads == 0) threads = std::max(2u, std::thread::hardware_concurrency());
  threads = std::min(threads, 8u);
  for (unsigned i = 0; i < threads; ++i) {
    threads_.emplace_back([this] {
      // An exception from a handler leaves run(), so the loop enters it again and the thread
      // survives.
      for (;;) {
        try {
          io_->run();
          return;
        } catch (const std::exception& e) {
          std::fprintf(stderr, "runtime: task failed: %s\n", e.what());
        } catch (...) {
          std::fprintf(stderr, "runtime: task failed\n");
        }
      }
    });
  }
}

Runtime::~Runtime() { stop(); }

boost::asio::io_context& Runtime::io() { return *io_; }

void Runtime::post(std::function<void()> fn) {
  boost::asio::post(*io_, [fn = std::move(fn)] {
    try {
      fn();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "runtime: task failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "runtime: task failed\n");
    }
  });
}

void Runtime::stop() {
  if (guard_) guard_->work.reset();
  // Handlers still queued are not waited for.
  io_->stop();
  for (auto& t : threads_) {
    if (!t.joinable()) continue;
    // A task that stops the runtime cannot join its own thread; that thread ends once the task returns.
    if (t.get_id() == std::this_thread::get_id())
      t.detach();
    else
      t.join();
  }
  threads_.clear();
}

}  // namespace wavelark::net
