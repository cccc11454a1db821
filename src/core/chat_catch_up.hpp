#pragma once
// Lets a giveaway draw wait for the chat: a draw is decided only after every chat line that reached the
// application before it has been handled, so no viewer who typed the entry command in time is left out
// because their line was still waiting to be read. The open chat connection attaches the way it is asked;
// every door that draws (window, Stream Deck, auto-draw) awaits catch_up_with_chat first.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include <boost/asio/awaitable.hpp>

#include "core/app.hpp"

namespace wavelark::core {

class ChatCatchUp {
 public:
  // Called once, from any thread, when every line that had reached the connection before the ask is handled.
  using Done = std::function<void()>;
  // How the connection is asked: it calls `done` once it has caught up (or has ended).
  using Asker = std::function<void(Done done)>;

  // The connection attaches itself while it reads; a newer attach replaces an older one. The number
  // identifies this attach for detach().
  std::uint64_t attach(Asker asker);
  // Leaves only when `id` is still the attached one.
  void detach(std::uint64_t id);

  // Asks the attached connection; with none, there is nothing to wait for and `done` runs at once.
  void ask(Done done);

 private:
  std::mutex mu_;
  Asker asker_;
  std::uint64_t id_ = 0;
};

// The application's gate, made by the first chat connection that needs it.
std::shared_ptr<ChatCatchUp> chat_catch_up(App& app);

// Completes once the application's chat connection has caught up (at once without one), or after `limit`
// at the latest: a connection stuck on a half-arrived line must not hold a draw for ever.
boost::asio::awaitable<void> catch_up_with_chat(const App& app,
                                                std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace wavelark::core
