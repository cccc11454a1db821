#pragma once
// Runs at most one piece of work at a time; callers that arrive while it runs wait for it and receive
// its result instead of starting their own.
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"

namespace wavelark::net {

class RefreshGate {
 public:
  using Work = std::function<boost::asio::awaitable<Result<std::string>>()>;

  // Runs `work` unless a run is under way, in which case it waits for that run's result. `work` must
  // not throw (a thrown exception becomes its what() text).
  boost::asio::awaitable<Result<std::string>> run(Work work);

 private:
  struct Flight;
  std::mutex mu_;
  std::shared_ptr<Flight> flight_;
};

}  // namespace wavelark::net
