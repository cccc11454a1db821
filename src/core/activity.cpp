#include "core/activity.hpp"

#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/clock.hpp"
#include "common/uuid.hpp"

namespace wavelark::core {

namespace {

// Printable ASCII without quote or backslash is written as it is; any other text goes through the JSON
// library's own escaping (invalid UTF-8 replaced), so the result equals the generic writer's. Entries are
// pushed for every chat command answered, and building a JSON tree for each cost more than the rest of
// the answer.
void append_string(std::string& out, std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == '"' || c == '\\' || c >= 0x7f) {
      out +=
          nlohmann::ordered_json(std::string(s)).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
      return;
    }
  }
  out += '"';
  out += s;
  out += '"';
}

}  // namespace

std::string to_json(const ActivityEntry& e) {
  std::string out;
  out.reserve(96 + e.id.size() + e.at.size() + e.kind.size() + e.title.size() + e.detail.size() + e.path.size() +
              (e.entity_id ? e.entity_id->size() : 4));
  const std::pair<std::string_view, const std::string*> fields[] = {
      {"{\"id\":", &e.id},
      {",\"at\":", &e.at},
      {",\"kind\":", &e.kind},
      {",\"title\":", &e.title},
      {",\"detail\":", &e.detail},
      {",\"path\":", &e.path},
      {",\"entityId\":", e.entity_id ? &*e.entity_id : nullptr}};
  for (const auto& [key, value] : fields) {
    out += key;
    if (value)
      append_string(out, *value);
    else
      out += "null";
  }
  out += '}';
  return out;
}

}  // namespace wavelark::core

namespace wavelark::activity {

void push(const core::App& app, std::string_view kind, std::string_view title, std::string_view detail,
          std::string_view path, std::optional<std::string> entity_id) {
  core::ActivityEntry e{new_uuid_v4(),       clock::now_rfc3339_utc(), std::string(kind),   std::string(title),
                        std::string(detail), std::string(path),        std::move(entity_id)};
  app.emit("activity-log", to_json(e));
}

}  // namespace wavelark::activity
