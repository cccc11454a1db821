/*
 * Turns the records into JSON and back, with one schema per type driving both directions. For the
 * types that have a record table, the schema is copied from the table's column declarations, so a
 * column added there joins the JSON form without a change here. GiveawayWinner has no such
 * declaration and spells out its own fields. The reader and writer functions only hand over to
 * json_read, which finds the schema by type.
 */
#include "db/models.hpp"

#include "common/json/json_read.hpp"
#include "db/records.hpp"

namespace wavelark::models {

namespace jr = json_read;
using jr::field;

// A stored record's JSON form comes from its table declaration: one key per column, in field order.
template <class R>
jr::Schema<R> schema_of_table() {
  const auto& t = db::table_of<R>();
  // R{} holds the values a missing defaulted key takes: a clip without chromaTolerance gets 64
  // from the struct, not the column's 48.
  jr::Schema<R> s{t.type_name, R{}, {}};
  // Column order matters, because the array form is read by position: for CustomVariable,
  // ["a","b","c"] fills id, name and value.
  for (const auto& c : t.columns) s.fields.push_back(c.field);
  return s;
}

#define WAVELARK_TABLE_SCHEMA(R)                            \
  const jr::Schema<R>& json_schema(std::type_identity<R>) { \
    static const jr::Schema<R> s = schema_of_table<R>();    \
    return s;                                               \
  }

WAVELARK_TABLE_SCHEMA(ChatCommand)
WAVELARK_TABLE_SCHEMA(ChatTimer)
WAVELARK_TABLE_SCHEMA(Giveaway)
WAVELARK_TABLE_SCHEMA(Automation)
WAVELARK_TABLE_SCHEMA(CustomVariable)
WAVELARK_TABLE_SCHEMA(MediaClip)

#undef WAVELARK_TABLE_SCHEMA

const jr::Schema<GiveawayWinner>& json_schema(std::type_identity<GiveawayWinner>) {
  static const jr::Schema<GiveawayWinner> s{
      "GiveawayWinner",
      GiveawayWinner{},
      {field<&GiveawayWinner::user_id>("userId"), field<&GiveawayWinner::login>("login")}};
  return s;
}

// These templates are defined here and not in the header, so other sources can link only the types
// listed with WAVELARK_RECORD below.
template <class R>
Result<R> from_json(const nlohmann::json& value) {
  return jr::read<R>(value);
}
template <class R>
Result<R> from_json_text(std::string_view text) {
  return jr::read_text<R>(text);
}
template <class R>
Result<std::vector<R>> list_from_json(const nlohmann::json& value) {
  return jr::read<std::vector<R>>(value);
}
template <class R>
Result<std::vector<R>> list_from_json_text(std::string_view text) {
  return jr::read_text<std::vector<R>>(text);
}

// NOLINTBEGIN(bugprone-macro-parentheses): the check takes the `>>` closing two templates for one token
// and asks for parentheses around R, which names a type, where they cannot go.
#define WAVELARK_RECORD(R)                                                            \
  template Result<R> from_json<R>(const nlohmann::json&);                             \
  template Result<R> from_json_text<R>(std::string_view);                             \
  template Result<std::vector<R>> list_from_json<R>(const nlohmann::json&);           \
  template Result<std::vector<R>> list_from_json_text<R>(std::string_view);           \
  std::string to_json(const R& r) { return jr::write_compact(r); }                    \
  std::string to_json(const std::vector<R>& list) { return jr::write_compact(list); } \
  nlohmann::ordered_json to_json_value(const R& r) { return jr::write_value(r); }
// NOLINTEND(bugprone-macro-parentheses)

WAVELARK_RECORD(ChatCommand)
WAVELARK_RECORD(ChatTimer)
WAVELARK_RECORD(Giveaway)
WAVELARK_RECORD(Automation)
WAVELARK_RECORD(CustomVariable)
WAVELARK_RECORD(MediaClip)
WAVELARK_RECORD(GiveawayWinner)

#undef WAVELARK_RECORD

nlohmann::ordered_json to_json_value(const std::vector<GiveawayWinner>& list) { return jr::write_value(list); }

}  // namespace wavelark::models
