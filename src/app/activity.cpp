/*
 * Builds one activity record and emits it as the event "activity-log": push fills an entry with a
 * fresh id and the current UTC time, to_json writes it through the schema, and the app sends the
 * text. Nothing is stored here.
 */
#include "app/activity.hpp"

#include <type_traits>

#include "common/clock.hpp"
#include "common/uuid.hpp"
#include "db/json_read.hpp"

namespace wavelark::app {

// Writer-only field declaration, in the record's namespace for argument-dependent lookup.
const db::json_read::Schema<ActivityEntry>& json_schema(std::type_identity<ActivityEntry>) {
  using db::json_read::field;
  using E = ActivityEntry;
  static const db::json_read::Schema<E> schema{
      "ActivityEntry",
      E{},
      {field<&E::id>("id"), field<&E::at>("at"), field<&E::kind>("kind"), field<&E::title>("title"),
       field<&E::detail>("detail"), field<&E::path>("path"), field<&E::entity_id>("entityId")}};
  return schema;
}

std::string to_json(const ActivityEntry& e) { return db::json_read::write_compact(e); }

}  // namespace wavelark::app

namespace wavelark::activity {

void push(const app::App& app, std::string_view kind, std::string_view title, std::string_view detail,
          std::string_view path, std::optional<std::string> entity_id) {
  // The values are positional and nearly all strings, so swapping two would still compile and put
  // text under the wrong key.
  app::ActivityEntry e{new_uuid_v4(),        clock::now_rfc3339_utc(), std::string(kind), std::string(title),
                       std::string(detail), std::string(path),        std::move(entity_id)};
  app.emit("activity-log", to_json(e));
}

}  // namespace wavelark::activity
