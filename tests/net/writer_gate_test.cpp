// One write at a time: a later writer waits until the turn is given back, and a close lets every waiter go.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <string>
#include <vector>

#include "net/writer_gate.hpp"

namespace asio = boost::asio;
using wavelark::net::WriterGate;

namespace {

struct Stream {
  asio::io_context io;
  asio::steady_timer wake{io};
  WriterGate gate{wake};
  asio::steady_timer hold{io};  // a write in progress lasts until this is cancelled
  bool closed = false;
  std::vector<std::string> log;

  Stream() {
    wake.expires_at(asio::steady_timer::time_point::max());
    hold.expires_at(asio::steady_timer::time_point::max());
  }

  void write(std::string who) {
    asio::co_spawn(
        io,
        [this, who]() -> asio::awaitable<void> {
          co_await gate.wait_turn(closed);
          if (closed) {
            log.push_back(who + " refused");
            co_return;
          }
          const auto turn = gate.take();
          log.push_back(who + " writes");
          boost::system::error_code ignored;
          co_await hold.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
          log.push_back(who + " done");
        },
        asio::detached);
  }

  void finish_write() {
    hold.cancel();
    hold.expires_at(asio::steady_timer::time_point::max());
  }
};

}  // namespace

TEST(WriterGate, ALaterWriterWaitsForTheTurnAndACloseLetsWaitersGo) {
  Stream s;
  s.write("a");
  s.write("b");
  s.io.poll();
  EXPECT_EQ(s.log, (std::vector<std::string>{"a writes"}));  // b waits while a's write is under way

  s.finish_write();
  s.io.poll();
  EXPECT_EQ(s.log, (std::vector<std::string>{"a writes", "a done", "b writes"}));

  // c waits behind b; closing wakes c, which is refused, while b's write still finishes.
  s.write("c");
  s.io.poll();
  s.closed = true;
  s.wake.cancel();
  s.io.poll();
  EXPECT_EQ(s.log, (std::vector<std::string>{"a writes", "a done", "b writes", "c refused"}));
  s.finish_write();
  s.io.poll();
  EXPECT_EQ(s.log.back(), "b done");
}
