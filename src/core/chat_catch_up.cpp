#include "core/chat_catch_up.hpp"

#include <memory>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace wavelark::core {

namespace asio = boost::asio;

std::uint64_t ChatCatchUp::attach(Asker asker) {
  std::lock_guard lock(mu_);
  asker_ = std::move(asker);
  return ++id_;
}

void ChatCatchUp::detach(std::uint64_t id) {
  std::lock_guard lock(mu_);
  if (id == id_) asker_ = nullptr;
}

void ChatCatchUp::ask(Done done) {
  Asker asker;
  {
    std::lock_guard lock(mu_);
    asker = asker_;
  }
  // Outside the lock: the asker may answer at once, on this thread.
  if (asker)
    asker(std::move(done));
  else
    done();
}

std::shared_ptr<ChatCatchUp> chat_catch_up(App& app) {
  // One gate per application, whichever connection comes first.
  static std::mutex made;
  std::lock_guard lock(made);
  if (auto gate = app.attached<ChatCatchUp>()) return gate;
  auto gate = std::make_shared<ChatCatchUp>();
  app.attach(gate);
  return gate;
}

asio::awaitable<void> catch_up_with_chat(const App& app, std::chrono::milliseconds limit) {
  auto found = app.attached<ChatCatchUp>();
  if (!found) co_return;  // no chat connection has run: nothing to wait for
  ChatCatchUp& gate = *found;
  // The answer comes from the connection's thread: the timer and the flag live on one strand, so the
  // answer cannot slip in between the check and the wait.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  struct Wait {
    explicit Wait(asio::strand<asio::any_io_executor> s) : timer(std::move(s)) {}
    asio::steady_timer timer;
    bool answered = false;
  };
  auto wait = std::make_shared<Wait>(strand);
  wait->timer.expires_after(limit);
  gate.ask([wait, strand] {
    asio::post(strand, [wait] {
      wait->answered = true;
      wait->timer.cancel();
    });
  });
  auto body = [wait]() -> asio::awaitable<void> {
    if (wait->answered) co_return;
    boost::system::error_code ignored;
    co_await wait->timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  };
  co_await asio::co_spawn(strand, body, asio::use_awaitable);
}

}  // namespace wavelark::core
