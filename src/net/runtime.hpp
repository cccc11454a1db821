#pragma once
// The async runtime: one boost::asio::io_context run by a small pool of threads. Servers, the scheduler,
// the Twitch connections, login polls and network-bound commands run here, never on the UI thread.
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace boost::asio {
class io_context;
}

namespace wavelark::net {

class Runtime {
 public:
  explicit Runtime(unsigned threads = 0);  // 0: hardware concurrency, at least 2
  ~Runtime();                              // stops the context and joins the threads
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::io_context& io();

  // Runs `fn` on a runtime thread. Exceptions are caught and written to stderr.
  void post(std::function<void()> fn);

  void stop();

 private:
  std::unique_ptr<boost::asio::io_context> io_;
  struct Guard;
  std::unique_ptr<Guard> guard_;
  std::vector<std::thread> threads_;
};

}  // namespace wavelark::net
