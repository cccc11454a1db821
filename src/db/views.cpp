#include "db/views.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "db/json_read.hpp"

namespace wavelark::models {
namespace {

using Json = nlohmann::ordered_json;

Json optional_text(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

Json value_of(const ActiveGiveawayView& v) {
  Json j = Json::object();
  j["giveaway"] = to_json_value(v.giveaway);
  j["runId"] = v.run_id;
  j["status"] = v.status;
  j["startedAt"] = v.started_at;
  j["endsAt"] = optional_text(v.ends_at);
  j["entryCount"] = v.entry_count;
  j["winners"] = to_json_value(v.winners);
  return j;
}

Json value_of(const GiveawayRunHistory& v) {
  Json j = Json::object();
  j["runId"] = v.run_id;
  j["giveawayId"] = v.giveaway_id;
  j["title"] = v.title;
  j["prize"] = v.prize;
  j["startedAt"] = v.started_at;
  j["endsAt"] = optional_text(v.ends_at);
  j["entryCount"] = v.entry_count;
  j["winners"] = to_json_value(v.winners);
  return j;
}

std::string compact(const Json& j) { return db::json_read::compact(j); }

}  // namespace

std::string to_json(const ActiveGiveawayView& v) { return compact(value_of(v)); }
std::string to_json(const std::optional<ActiveGiveawayView>& v) { return v ? to_json(*v) : "null"; }
std::string to_json(const GiveawayRunHistory& v) { return compact(value_of(v)); }

std::string to_json(const std::vector<GiveawayRunHistory>& list) {
  Json j = Json::array();
  for (const auto& v : list) j.push_back(value_of(v));
  return compact(j);
}

std::string to_json(const TwitchUser& v) {
  Json j = Json::object();
  j["id"] = v.id;
  j["login"] = v.login;
  j["displayName"] = v.display_name;
  return compact(j);
}

std::string to_json(const DeviceCodeResponse& v) {
  Json j = Json::object();
  j["userCode"] = v.user_code;
  j["verificationUri"] = v.verification_uri;
  j["interval"] = std::max<std::uint64_t>(v.interval, 1);
  j["expiresIn"] = v.expires_in;
  return compact(j);
}

std::string to_json(const OverlayInfo& v) {
  Json j = Json::object();
  j["url"] = v.url;
  j["port"] = v.port;
  j["running"] = v.running;
  return compact(j);
}

std::string to_json(const ImportResult& v) {
  Json j = Json::object();
  j["importedCommands"] = v.imported_commands;
  j["importedTimers"] = v.imported_timers;
  j["importedGiveaways"] = v.imported_giveaways;
  j["importedAutomations"] = v.imported_automations;
  j["importedVariables"] = v.imported_variables;
  j["skipped"] = v.skipped;
  return compact(j);
}

std::string to_json(const StreamDeckStatus& v) {
  Json j = Json::object();
  j["installed"] = v.installed;
  j["installPath"] = optional_text(v.install_path);
  j["controlEnabled"] = v.control_enabled;
  j["controlPort"] = v.control_port;
  j["controlRunning"] = v.control_running;
  j["hasToken"] = v.has_token;
  j["supported"] = v.supported;
  j["message"] = v.message;
  return compact(j);
}

OverlayInfo overlay_info(std::uint16_t port) {
  return OverlayInfo{"http://127.0.0.1:" + std::to_string(port) + "/", port, true};
}

}  // namespace wavelark::models
