#include "app/activity.hpp"

#include <nlohmann/json.hpp>

#include "common/clock.hpp"
#include "common/uuid.hpp"

namespace wavelark::app {

std::string to_json(const ActivityEntry& e) {
  nlohmann::ordered_json j;
  j["id"] = e.id;
  j["at"] = e.at;
  j["kind"] = e.kind;
  j["title"] = e.title;
  j["detail"] = e.detail;
  j["path"] = e.path;
  j["entityId"] = e.entity_id ? nlohmann::ordered_json(*e.entity_id) : nlohmann::ordered_json(nullptr);
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace wavelark::app

namespace wavelark::activity {

void push(const app::App& app, std::string_view kind, std::string_view title, std::string_view detail,
          std::string_view path, std::optional<std::string> entity_id) {
  app::ActivityEntry e{new_uuid_v4(),        clock::now_rfc3339_utc(), std::string(kind), std::string(title),
                       std::string(detail), std::string(path),        std::move(entity_id)};
  app.emit("activity-log", to_json(e));
}

}  // namespace wavelark::activity
