#pragma once
// Each record type declared once: its table, its columns in field order (SQL name, JSON key, how a stored
// value reads), the key column, the list order, what storage does to a record before writing it and what
// goes with it when it is deleted. Storage's statements, the records' JSON forms, the factory reset and the
// backup's collections are all driven from these declarations, so a new record type is one more entry in
// `Records` and one more record_table() below.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/json/json_read.hpp"
#include "common/member_of.hpp"
#include "common/result.hpp"
#include "db/connection.hpp"
#include "db/models.hpp"

namespace wavelark::db {

// How a stored integer reads as a boolean.
enum class Truth { one, non_zero };

struct ColumnOptions {
  // JSON: a missing key (or trailing array element) takes the value of the record's default.
  json_read::Presence presence = json_read::Presence::required;
  // Rows of an older table may hold NULL here; they read as this SQL value.
  std::string_view fallback = {};
  Truth truth = Truth::one;  // booleans only
};

template <class R>
struct Column {
  std::string_view name;      // the SQL column
  std::string selected;       // what a SELECT reads: the name, or COALESCE(name, fallback)
  json_read::Field<R> field;  // the JSON key, and how the JSON value reads and writes
  void (*bind)(Statement&, int index, const R&) = nullptr;
  Status (*read)(const Statement&, int col, R&) = nullptr;
};

// The window's commands on a record type, and the argument key of the record an upsert takes.
struct WindowCommands {
  std::string_view list, upsert, remove, record_arg;
};

template <class R>
struct RecordTable {
  std::string_view table;
  std::string_view type_name;  // the JSON reader's messages name it ("struct ChatCommand")
  WindowCommands window;
  std::vector<Column<R>> columns;  // in field order; the first is the key column
  std::string_view order_by;       // lists are ordered by this column with SQLite's NOCASE
  // Run before every write: normalises the record in place; a failure refuses it and nothing is stored.
  Status (*prepare)(R&) = nullptr;
  // Statements (?1: the record's id) that remove or detach the rows of other tables that refer to a
  // deleted record; they run before its own row goes, all in one transaction.
  std::vector<std::string_view> on_delete = {};

  std::string_view key() const { return columns.front().name; }
};

// The record types stored in tables of their own, in the order a factory reset empties them.
template <class... R>
struct RecordList {};
using Records = RecordList<models::ChatCommand, models::ChatTimer, models::Giveaway, models::Automation,
                           models::CustomVariable, models::MediaClip>;

template <class T, class List>
inline constexpr bool is_listed = false;
template <class T, class... R>
inline constexpr bool is_listed<T, RecordList<R...>> = (std::is_same_v<T, R> || ...);

// Calls f(std::type_identity<R>{}) for every record type of a list, in order.
template <class... R, class F>
void for_each_record(RecordList<R...>, F&& f) {
  (f(std::type_identity<R>{}), ...);
}

const RecordTable<models::ChatCommand>& record_table(std::type_identity<models::ChatCommand>);
const RecordTable<models::ChatTimer>& record_table(std::type_identity<models::ChatTimer>);
const RecordTable<models::Giveaway>& record_table(std::type_identity<models::Giveaway>);
const RecordTable<models::Automation>& record_table(std::type_identity<models::Automation>);
const RecordTable<models::CustomVariable>& record_table(std::type_identity<models::CustomVariable>);
const RecordTable<models::MediaClip>& record_table(std::type_identity<models::MediaClip>);

template <class R>
const RecordTable<R>& table_of() {
  return record_table(std::type_identity<R>{});
}

// The tables that hold no records of their own (settings and the state of runs), emptied by a factory
// reset before the record tables: runs refer to giveaways. Every table of the schema is either here or the
// table of a record type.
inline constexpr std::string_view kNonRecordTables[] = {"giveaway_entries", "giveaway_runs", "timer_state", "settings"};

// ---- how a column is declared ----

namespace detail {

template <class T>
struct ColumnCodec;
template <>
struct ColumnCodec<std::string> {
  static void bind(Statement& st, int i, const std::string& v) { st.bind(i, std::string_view(v)); }
  static Status read(const Statement& st, int col, std::string& out) {
    auto v = st.get_text(col);
    if (!v) return fail(v.error());
    out = std::move(*v);
    return {};
  }
};
template <>
struct ColumnCodec<std::int64_t> {
  static void bind(Statement& st, int i, std::int64_t v) { st.bind(i, v); }
  static Status read(const Statement& st, int col, std::int64_t& out) {
    auto v = st.get_int64(col);
    if (!v) return fail(v.error());
    out = *v;
    return {};
  }
};
template <>
struct ColumnCodec<std::optional<std::int64_t>> {
  static void bind(Statement& st, int i, const std::optional<std::int64_t>& v) { st.bind(i, v); }
  static Status read(const Statement& st, int col, std::optional<std::int64_t>& out) {
    auto v = st.get_optional_int64(col);
    if (!v) return fail(v.error());
    out = *v;
    return {};
  }
};
// No text is stored as the empty text, and the empty text (or NULL) reads as none.
template <>
struct ColumnCodec<std::optional<std::string>> {
  static void bind(Statement& st, int i, const std::optional<std::string>& v) {
    st.bind(i, std::string_view(v ? *v : std::string()));
  }
  static Status read(const Statement& st, int col, std::optional<std::string>& out) {
    auto v = st.get_optional_text(col);
    if (!v) return fail(v.error());
    out = std::move(*v);
    if (out && out->empty()) out.reset();
    return {};
  }
};

}  // namespace detail

template <auto Member>
requires std::is_member_object_pointer_v<decltype(Member)> Column<typename member_of<decltype(Member)>::record> column(
    std::string_view name, std::string_view json_key, ColumnOptions options = {}) {
  using R = typename member_of<decltype(Member)>::record;
  using T = typename member_of<decltype(Member)>::type;
  Column<R> c;
  c.name = name;
  c.selected = options.fallback.empty() ? std::string(name)
                                        : "COALESCE(" + std::string(name) + ", " + std::string(options.fallback) + ")";
  c.field = json_read::field<Member>(json_key, options.presence);
  if constexpr (std::is_same_v<T, bool>) {
    c.bind = [](Statement& st, int i, const R& r) { st.bind(i, r.*Member); };
    if (options.truth == Truth::one)
      c.read = [](const Statement& st, int col, R& r) -> Status {
        auto v = st.get_int64(col);
        if (!v) return fail(v.error());
        r.*Member = *v == 1;
        return {};
      };
    else
      c.read = [](const Statement& st, int col, R& r) -> Status {
        auto v = st.get_int64(col);
        if (!v) return fail(v.error());
        r.*Member = *v != 0;
        return {};
      };
  } else {
    c.bind = [](Statement& st, int i, const R& r) { detail::ColumnCodec<T>::bind(st, i, r.*Member); };
    c.read = [](const Statement& st, int col, R& r) { return detail::ColumnCodec<T>::read(st, col, r.*Member); };
  }
  return c;
}

}  // namespace wavelark::db
