#include "net/writer_gate.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace wavelark::net {

boost::asio::awaitable<void> WriterGate::wait_turn(const bool& closed) {
  while (writing_ && !closed) {
    // Woken by a cancel: operation_aborted is the normal way out of this wait.
    boost::system::error_code ignored;
    co_await wake_.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
  }
}

boost::asio::awaitable<void> WriterGate::wait_idle() {
  static constexpr bool kNeverClosed = false;
  co_await wait_turn(kNeverClosed);
}

}  // namespace wavelark::net
