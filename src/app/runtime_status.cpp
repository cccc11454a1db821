/*
 * Writes a RuntimeStatus as compact JSON, with keys in the order they are assigned.
 */
#include "app/runtime_status.hpp"

#include <nlohmann/json.hpp>

namespace wavelark::app {
namespace {
// An absent value becomes null, so its key is still present.
nlohmann::ordered_json opt(const std::optional<std::string>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}
}  // namespace

std::string to_json(const RuntimeStatus& s) {
  nlohmann::ordered_json j;
  j["connected"] = s.connected;
  j["connecting"] = s.connecting;
  j["botLogin"] = opt(s.bot_login);
  j["channel"] = opt(s.channel);
  j["live"] = s.live;
  j["lastError"] = opt(s.last_error);
  j["chatLines"] = s.chat_lines;
  j["setupComplete"] = s.setup_complete;
  j["adsListening"] = s.ads_listening;
  j["adsError"] = opt(s.ads_error);
  // Invalid UTF-8 is written as U+FFFD; the default handler would throw.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace wavelark::app
