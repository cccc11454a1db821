#pragma once
// The dashboard's live activity feed: one entry per push, emitted as "activity-log", never stored.
#include <optional>
#include <string>
#include <string_view>

#include "core/app.hpp"

namespace wavelark::core {

struct ActivityEntry {
  std::string id;  // UUID v4
  std::string at;  // UTC, RFC 3339
  std::string kind;
  std::string title;
  std::string detail;
  std::string path;
  std::optional<std::string> entity_id;
};

std::string to_json(const ActivityEntry& e);

}  // namespace wavelark::core

namespace wavelark::activity {

// Builds an entry (new id, current time) and emits it to every window. Takes no AppState lock; never fails.
void push(const core::App& app, std::string_view kind, std::string_view title, std::string_view detail,
          std::string_view path, std::optional<std::string> entity_id = std::nullopt);

}  // namespace wavelark::activity
