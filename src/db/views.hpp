#pragma once
// Records the core builds for the front end and never reads back. Each has a compact JSON writer: keys in
// the order of the fields, every key present, absent optional values as null.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/models.hpp"

namespace wavelark::models {

// The open giveaway run.
struct ActiveGiveawayView {
  Giveaway giveaway;
  std::string run_id;
  std::string status;  // "open"
  std::string started_at;
  std::optional<std::string> ends_at;
  std::int64_t entry_count = 0;
  std::vector<GiveawayWinner> winners;
};

// One finished run that has winners.
struct GiveawayRunHistory {
  std::string run_id;
  std::string giveaway_id;
  std::string title;
  std::string prize;
  std::string started_at;
  std::optional<std::string> ends_at;
  std::int64_t entry_count = 0;
  std::vector<GiveawayWinner> winners;
};

struct TwitchUser {
  std::string id;
  std::string login;
  std::string display_name;
};

// The opening answer of a device-code sign-in. The device code stays in the core: the writer leaves it out.
struct DeviceCodeResponse {
  std::string device_code;
  std::string user_code;
  std::string verification_uri;
  std::uint64_t interval = 0;  // written as at least 1
  std::uint64_t expires_in = 0;
};

struct OverlayInfo {
  std::string url;
  std::uint16_t port = 0;
  bool running = true;
  std::optional<std::string> error;  // when not running: why, and what to do
};

struct ImportResult {
  std::uint64_t imported_commands = 0;
  std::uint64_t imported_timers = 0;
  std::uint64_t imported_giveaways = 0;
  std::uint64_t imported_automations = 0;
  std::uint64_t imported_variables = 0;
  std::uint64_t skipped = 0;

  bool operator==(const ImportResult&) const = default;
};

struct StreamDeckStatus {
  bool installed = false;
  std::optional<std::string> install_path;
  bool control_enabled = false;
  std::uint16_t control_port = 0;
  bool control_running = false;
  bool has_token = false;
  bool supported = false;
  std::string message;
};

std::string to_json(const ActiveGiveawayView& v);
std::string to_json(const std::optional<ActiveGiveawayView>& v);  // null when no run is open
std::string to_json(const GiveawayRunHistory& v);
std::string to_json(const std::vector<GiveawayRunHistory>& list);
std::string to_json(const TwitchUser& v);
std::string to_json(const DeviceCodeResponse& v);
std::string to_json(const OverlayInfo& v);
std::string to_json(const ImportResult& v);
std::string to_json(const StreamDeckStatus& v);

// The overlay page's address for a port: http://127.0.0.1:{port}/; with a failure, not running and why.
OverlayInfo overlay_info(std::uint16_t port, std::optional<std::string> failure = std::nullopt);

}  // namespace wavelark::models
