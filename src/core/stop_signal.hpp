#pragma once
// The running bot's stop signal: a watched boolean that starts false. Exactly one sender (kept in
// BotHandle); any number of receivers. True means stop, and so does a sender that is gone.
#include <functional>
#include <memory>
#include <utility>

namespace wavelark::core {

namespace detail {
struct StopState;
}
class StopSender;
class StopReceiver;
std::pair<StopSender, StopReceiver> make_stop_signal();

class StopReceiver {
 public:
  StopReceiver() = default;
  // True once true was sent or the sender is gone.
  bool should_stop() const;
  // Calls `fn` once, from the thread that sends or drops the sender, when the signal turns to stop
  // (at once, on this thread, when it already has). Keep `fn` short; it must not block.
  void on_stop(std::function<void()> fn) const;

 private:
  friend class StopSender;
  friend std::pair<StopSender, StopReceiver> make_stop_signal();
  explicit StopReceiver(std::shared_ptr<detail::StopState> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::StopState> state_;
};

class StopSender {
 public:
  StopSender(StopSender&&) noexcept = default;
  StopSender& operator=(StopSender&& o) noexcept;
  StopSender(const StopSender&) = delete;
  StopSender& operator=(const StopSender&) = delete;
  ~StopSender();  // dropping the sender counts as stop

  void send(bool value);
  StopReceiver subscribe() const;

 private:
  friend std::pair<StopSender, StopReceiver> make_stop_signal();
  explicit StopSender(std::shared_ptr<detail::StopState> s) : state_(std::move(s)) {}
  void close();
  std::shared_ptr<detail::StopState> state_;
};

std::pair<StopSender, StopReceiver> make_stop_signal();

}  // namespace wavelark::core
