#pragma once
// One write at a time on a stream whose writes must not overlap (a TLS stream, a WebSocket), for the
// coroutines of one strand. A later writer waits its turn; the owner wakes every waiter (the turn given
// back, the stream closed) by cancelling its wake timer, which it keeps set never to expire.
//
//   co_await gate.wait_turn(closed_);
//   if (closed_) co_return fail("connection closed");
//   const auto turn = gate.take();
//   co_await async_write(...);
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

namespace wavelark::net {

class WriterGate {
 public:
  // `wake` belongs to the owner, which may wake its own waiters (a reader's queue) with it too.
  explicit WriterGate(boost::asio::steady_timer& wake) : wake_(wake) {}
  WriterGate(const WriterGate&) = delete;
  WriterGate& operator=(const WriterGate&) = delete;

  // Holds the turn until it goes out of scope (an exception included), then gives it back and wakes the
  // waiters.
  class [[nodiscard]] Turn {
   public:
    explicit Turn(WriterGate& gate) : gate_(gate) { gate_.writing_ = true; }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn() {
      gate_.writing_ = false;
      gate_.wake_.cancel();
    }

   private:
    WriterGate& gate_;
  };

  // Waits while another write holds the turn, unless `closed` is (or becomes) true; then returns. The
  // caller checks `closed` before it takes the turn.
  boost::asio::awaitable<void> wait_turn(const bool& closed);
  // Waits until no write holds the turn, whatever else happens (a close that lets a last write finish).
  boost::asio::awaitable<void> wait_idle();
  // Takes the turn, which must be free: call right after wait_turn, with no co_await in between.
  Turn take() { return Turn(*this); }

 private:
  boost::asio::steady_timer& wake_;
  bool writing_ = false;
};

}  // namespace wavelark::net
