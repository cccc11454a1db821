#pragma once
// The page's event subscriptions ("plugin:event|listen"/"unlisten"): which page callback hears which
// event. Lives on the UI thread; a new page load drops them all.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wavelark::shell {

class EventListeners {
 public:
  struct Target {
    std::int64_t handler;  // the page's callback id
    std::uint64_t id;      // the listener id the page got back
  };

  std::uint64_t listen(std::string event, std::int64_t handler) {
    const std::uint64_t id = next_id_++;
    entries_.emplace_back(std::move(event), Target{handler, id});
    return id;
  }
  // Removes the listener `id` of `event`; false when there is none.
  bool unlisten(std::string_view event, std::uint64_t id) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
      if (it->first == event && it->second.id == id) {
        entries_.erase(it);
        return true;
      }
    return false;
  }
  void clear() { entries_.clear(); }
  // The listeners of `event`, in the order they subscribed.
  std::vector<Target> targets(std::string_view event) const {
    std::vector<Target> out;
    for (const auto& [name, t] : entries_)
      if (name == event) out.push_back(t);
    return out;
  }

 private:
  std::vector<std::pair<std::string, Target>> entries_;
  std::uint64_t next_id_ = 1;  // ids stay unique across page loads
};

}  // namespace wavelark::shell
