#pragma once
// The overlay server's shared state: the media folder, the port, and a broadcast channel of JSON texts
// (at most 64 waiting per page) that carries every media play to every connected overlay page.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace wavelark::overlay {

// One media play, one WebSocket text frame with no envelope.
struct OverlayPlayEvent {
  std::string id;
  std::string name;
  std::string media_type;
  std::string url;  // "/media/" + file name
  std::int64_t duration_ms = 500;
  double volume = 0.0;  // 0.0 to 1.0
  std::int64_t grid_x = 4, grid_y = 2, grid_w = 8, grid_h = 5;
  bool always_show = false;
  std::string chroma_key;
  std::int64_t chroma_tolerance = 64;
};

std::string to_json(const OverlayPlayEvent& e);

// A play that a page could not show, as the page reported it back.
struct PagePlayFailure {
  enum class Kind {
    unsupported,  // the browser cannot play the file's format or codec
    decode,       // the file broke off while being decoded
    network,      // the file could not be fetched from the overlay server
    image,        // an image or GIF that did not load
  };
  std::string clip_id;  // checked: letters, digits, "-", "_" and "." only, at most 64 bytes; else empty
  Kind kind = Kind::unsupported;
};

// One page's subscription: the messages sent since it subscribed, oldest first. When more than
// `kCapacity` wait, the oldest are dropped and counted as lagged.
class OverlaySubscription {
 public:
  // Returns the next message, if any, and how many were dropped before it.
  bool try_next(std::string& out, std::uint64_t& lagged);
  // Calls `fn` once when a message is waiting (at once when one already is).
  void on_ready(std::function<void()> fn);
  // Calls `fn` once, on the publisher's thread, the first time a message is dropped: the page is not
  // keeping up.
  void on_overflow(std::function<void()> fn);

 private:
  friend class OverlayHub;
  std::mutex mu_;
  std::deque<std::string> queue_;
  std::uint64_t lagged_ = 0;
  std::function<void()> ready_;
  std::function<void()> overflow_;
};

class OverlayHub {
 public:
  static constexpr std::size_t kCapacity = 64;

  OverlayHub(std::filesystem::path media_dir, std::uint16_t port) : media_dir_(std::move(media_dir)), port_(port) {}

  const std::filesystem::path& media_dir() const { return media_dir_; }
  std::uint16_t port() const { return port_; }

  // Sends the event's JSON to every connected page; lost when none is connected.
  void publish(const OverlayPlayEvent& event);
  void broadcast(std::string text);

  std::shared_ptr<OverlaySubscription> subscribe();
  std::size_t subscriber_count();

  // A page's report of a play it could not show: one line on stderr, then the listener (if any).
  void report_play_failure(const PagePlayFailure& failure);
  // Who hears those reports beside stderr (the application shows them to the streamer). Set once, before
  // the server runs.
  void set_play_failure_listener(std::function<void(const PagePlayFailure&)> listener);

  // Why the overlay server is not serving, in words for the streamer (what happened, what to do); none
  // while it serves. The server task sets it when it cannot take its port or stops serving.
  std::optional<std::string> failure() const;
  void set_failure(std::string reason);

 private:
  std::filesystem::path media_dir_;
  std::uint16_t port_;
  std::mutex publish_mu_;
  std::mutex mu_;
  std::vector<std::weak_ptr<OverlaySubscription>> subs_;
  mutable std::mutex failure_mu_;
  std::optional<std::string> failure_;
  std::function<void(const PagePlayFailure&)> play_failure_listener_;
};

}  // namespace wavelark::overlay
