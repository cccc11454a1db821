#include "db/storage.hpp"

#include <algorithm>

#include <sqlite3.h>

#include "common/text.hpp"
#include "common/uuid.hpp"

namespace wavelark::db {
namespace {

using models::Automation;
using models::ChatCommand;
using models::ChatTimer;
using models::CustomVariable;
using models::Giveaway;
using models::MediaClip;

// Reads the columns of one row in order and keeps the first conversion failure.
class RowReader {
 public:
  explicit RowReader(const Statement& st) : st_(st) {}

  std::string text() { return take(st_.get_text(col_++), std::string()); }
  std::int64_t int64() { return take(st_.get_int64(col_++), std::int64_t{0}); }
  bool is_one() { return int64() == 1; }
  bool non_zero() { return int64() != 0; }
  std::optional<std::string> optional_text() {
    return take(st_.get_optional_text(col_++), std::optional<std::string>());
  }
  std::optional<std::int64_t> optional_int64() {
    return take(st_.get_optional_int64(col_++), std::optional<std::int64_t>());
  }

  template <class R>
  Result<R> finish(R record) const {
    if (!error_.empty()) return fail(error_);
    return record;
  }

 private:
  template <class T>
  T take(Result<T> r, T fallback) {
    if (r) return std::move(*r);
    if (error_.empty()) error_ = r.error();
    return fallback;
  }
  const Statement& st_;
  int col_ = 0;
  std::string error_;
};

template <class R>
using RowFn = Result<R> (*)(const Statement&);

template <class R>
Result<std::vector<R>> list_rows(Connection& db, std::string_view sql, RowFn<R> convert) {
  auto st = db.prepare(sql);
  if (!st) return fail(st.error());
  std::vector<R> out;
  for (;;) {
    auto row = st->step();
    if (!row) return fail(row.error());
    if (!*row) return out;
    auto record = convert(*st);
    if (!record) return fail(record.error());
    out.push_back(std::move(*record));
  }
}

Status run_with_id(Connection& db, std::string_view sql, std::string_view id) {
  auto st = db.prepare(sql);
  if (!st) return fail(st.error());
  st->bind(1, id);
  return st->run();
}

// A table's columns in record field order; the first is the id. Column names are constants of this file.
struct Table {
  std::string_view name;
  std::vector<std::string_view> columns;
  std::string_view order_by;  // lists: this column, SQLite's NOCASE
};

const Table kCommands{
    "commands",
    {"id", "name", "aliases", "response", "enabled", "permission", "global_cooldown", "user_cooldown", "media_id"},
    "name"};
const Table kTimers{
    "timers", {"id", "name", "message", "interval_mins", "min_chat_lines", "enabled", "live_only"}, "name"};
const Table kGiveaways{"giveaways",
                       {"id", "title", "prize", "entry_command", "draw_command", "duration_mins", "winner_count",
                        "eligibility", "exclude_mods", "confirm_entry", "announce_template", "enabled"},
                       "title"};
const Table kAutomations{
    "automations", {"id", "name", "trigger_type", "action_type", "action_payload", "enabled", "cooldown_secs"}, "name"};
const Table kVariables{"variables", {"id", "name", "value"}, "name"};
// Clips are read through MEDIA_SELECT (order_by unused); overlay_position is never written (new rows keep
// 'center').
const Table kMediaClips{"media_clips",
                        {"id", "name", "media_type", "file_name", "duration_ms", "volume", "always_show", "overlay_x",
                         "overlay_y", "overlay_w", "overlay_h", "chroma_key", "chroma_tolerance"},
                        "name"};

std::string select_sql(const Table& t) {
  std::string sql = "SELECT ";
  for (std::size_t i = 0; i < t.columns.size(); ++i) sql += (i ? ", " : "") + std::string(t.columns[i]);
  return sql + " FROM " + std::string(t.name) + " ORDER BY " + std::string(t.order_by) + " COLLATE NOCASE";
}

// INSERT of every column; a row with the same id gets every other column replaced. Other constraint
// failures (a UNIQUE name) are errors and change nothing.
std::string upsert_sql(const Table& t) {
  std::string cols, params, updates;
  for (std::size_t i = 0; i < t.columns.size(); ++i) {
    const std::string c(t.columns[i]);
    cols += (i ? ", " : "") + c;
    params += (i ? ", ?" : "?") + std::to_string(i + 1);
    if (i > 0) updates += (i > 1 ? ", " : "") + c + " = excluded." + c;
  }
  return "INSERT INTO " + std::string(t.name) + " (" + cols + ") VALUES (" + params +
         ") ON CONFLICT(id) DO UPDATE SET " + updates;
}

void bind_one(Statement& st, int i, const std::string& v) { st.bind(i, std::string_view(v)); }
void bind_one(Statement& st, int i, std::int64_t v) { st.bind(i, v); }
void bind_one(Statement& st, int i, bool v) { st.bind(i, v); }
void bind_one(Statement& st, int i, const std::optional<std::int64_t>& v) { st.bind(i, v); }

// Binds the values to ?1, ?2, ... in order.
template <class... V>
void bind_all(Statement& st, const V&... values) {
  int i = 0;
  (bind_one(st, ++i, values), ...);
}

Status delete_row(Connection& db, const Table& t, std::string_view id) {
  return run_with_id(db, "DELETE FROM " + std::string(t.name) + " WHERE id = ?1", id);
}

template <class R, class Bind>
Result<R> write_row(Connection& db, const Table& t, R record, Bind bind) {
  // Each record type is written to one table: its statement text is built once (a restore writes
  // thousands of rows under the database lock).
  static const std::string sql = upsert_sql(t);
  auto st = db.prepare(sql);
  if (!st) return fail(st.error());
  bind(*st, record);
  if (auto r = st->run(); !r) return fail(r.error());
  return record;
}

void ensure_id(std::string& id) {
  if (id.empty()) id = new_uuid_v4();
}

Result<ChatCommand> command_row(const Statement& st) {
  RowReader r(st);
  ChatCommand c;
  c.id = r.text();
  c.name = r.text();
  c.aliases = r.text();
  c.response = r.text();
  c.enabled = r.is_one();
  c.permission = r.text();
  c.global_cooldown = r.int64();
  c.user_cooldown = r.int64();
  c.media_id = r.optional_text();
  if (c.media_id && c.media_id->empty()) c.media_id.reset();
  return r.finish(std::move(c));
}

Result<ChatTimer> timer_row(const Statement& st) {
  RowReader r(st);
  ChatTimer t;
  t.id = r.text();
  t.name = r.text();
  t.message = r.text();
  t.interval_mins = r.int64();
  t.min_chat_lines = r.int64();
  t.enabled = r.is_one();
  t.live_only = r.is_one();
  return r.finish(std::move(t));
}

Result<Giveaway> giveaway_row(const Statement& st) {
  RowReader r(st);
  Giveaway g;
  g.id = r.text();
  g.title = r.text();
  g.prize = r.text();
  g.entry_command = r.text();
  g.draw_command = r.text();
  g.duration_mins = r.optional_int64();
  g.winner_count = r.int64();
  g.eligibility = r.text();
  g.exclude_mods = r.is_one();
  g.confirm_entry = r.is_one();
  g.announce_template = r.text();
  g.enabled = r.is_one();
  return r.finish(std::move(g));
}

Result<Automation> automation_row(const Statement& st) {
  RowReader r(st);
  Automation a;
  a.id = r.text();
  a.name = r.text();
  a.trigger_type = r.text();
  a.action_type = r.text();
  a.action_payload = r.text();
  a.enabled = r.is_one();
  a.cooldown_secs = r.int64();
  return r.finish(std::move(a));
}

Result<CustomVariable> variable_row(const Statement& st) {
  RowReader r(st);
  CustomVariable v;
  v.id = r.text();
  v.name = r.text();
  v.value = r.text();
  return r.finish(std::move(v));
}

bool all_hex(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); });
}

char upper_ascii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// "#RRGGBB" in capitals from six or three hexadecimal digits after any number of "#"; empty otherwise.
std::string chroma_key(std::string_view raw) {
  const std::string trimmed = text::trim(raw);
  std::string_view v = trimmed;
  while (!v.empty() && v.front() == '#') v.remove_prefix(1);
  if (!all_hex(v)) return {};
  std::string out = "#";
  if (v.size() == 6) {
    for (char c : v) out += upper_ascii(c);
  } else if (v.size() == 3) {
    for (char c : v) out.append(2, upper_ascii(c));
  } else {
    return {};
  }
  return out;
}

void prepare_clip(MediaClip& c) {
  c.volume = std::clamp<std::int64_t>(c.volume, 0, 100);
  c.duration_ms = std::max<std::int64_t>(c.duration_ms, 500);
  c.overlay_w = std::clamp<std::int64_t>(c.overlay_w, 1, 16);
  c.overlay_h = std::clamp<std::int64_t>(c.overlay_h, 1, 9);
  c.overlay_x = std::clamp<std::int64_t>(c.overlay_x, 0, 16 - c.overlay_w);
  c.overlay_y = std::clamp<std::int64_t>(c.overlay_y, 0, 9 - c.overlay_h);
  if (c.media_type != "image") c.always_show = false;
  if (c.media_type == "image" || c.media_type == "video" || c.media_type == "gif") {
    c.chroma_key = chroma_key(c.chroma_key);
    c.chroma_tolerance = std::clamp<std::int64_t>(c.chroma_tolerance, 0, 120);
  } else {
    c.chroma_key.clear();
    c.chroma_tolerance = 64;
  }
}

}  // namespace

// ---- normalisers ----

std::string normalize_command_name(std::string_view text) {
  std::string t = text::trim(text);
  std::string_view v = t;
  while (!v.empty() && v.front() == '!') v.remove_prefix(1);
  return text::to_lower(v);
}

std::string normalize_cmd(std::string_view text) {
  std::string out = text::to_lower(text::trim(text));
  if (!out.empty() && out.front() != '!') out.insert(out.begin(), '!');
  return out;
}

std::string normalize_var_name(std::string_view text) {
  const std::string trimmed = text::trim(text);
  std::string_view v = trimmed;
  while (v.starts_with("${")) v.remove_prefix(2);
  while (v.ends_with('}')) v.remove_suffix(1);
  while (v.starts_with('$')) v.remove_prefix(1);
  return text::to_lower(text::trim(v));
}

// ---- commands ----

Result<std::vector<ChatCommand>> list_commands(Connection& db) {
  return list_rows<ChatCommand>(db, select_sql(kCommands), command_row);
}

Result<ChatCommand> upsert_command(Connection& db, ChatCommand cmd) {
  ensure_id(cmd.id);
  cmd.name = normalize_command_name(cmd.name);
  // "!" alone, or nothing, would be stored as a command no chat message can ever trigger.
  if (cmd.name.empty()) return fail(std::string(kEmptyCommandName));
  if (cmd.media_id && text::is_blank(*cmd.media_id)) cmd.media_id.reset();
  return write_row(db, kCommands, std::move(cmd), [](Statement& st, const ChatCommand& c) {
    bind_all(st, c.id, c.name, c.aliases, c.response, c.enabled, c.permission, c.global_cooldown, c.user_cooldown,
             c.media_id.value_or(std::string()));  // no clip is stored as the empty text
  });
}

Status delete_command(Connection& db, std::string_view id) { return delete_row(db, kCommands, id); }

// ---- timers ----

Result<std::vector<ChatTimer>> list_timers(Connection& db) {
  return list_rows<ChatTimer>(db, select_sql(kTimers), timer_row);
}

Result<ChatTimer> upsert_timer(Connection& db, ChatTimer timer) {
  ensure_id(timer.id);
  return write_row(db, kTimers, std::move(timer), [](Statement& st, const ChatTimer& t) {
    bind_all(st, t.id, t.name, t.message, t.interval_mins, t.min_chat_lines, t.enabled, t.live_only);
  });
}

Status delete_timer(Connection& db, std::string_view id) { return delete_row(db, kTimers, id); }

// ---- giveaways ----

Result<std::vector<Giveaway>> list_giveaways(Connection& db) {
  return list_rows<Giveaway>(db, select_sql(kGiveaways), giveaway_row);
}

Result<Giveaway> upsert_giveaway(Connection& db, Giveaway gw) {
  ensure_id(gw.id);
  gw.entry_command = normalize_cmd(gw.entry_command);
  gw.draw_command = normalize_cmd(gw.draw_command);
  return write_row(db, kGiveaways, std::move(gw), [](Statement& st, const Giveaway& g) {
    bind_all(st, g.id, g.title, g.prize, g.entry_command, g.draw_command, g.duration_mins, g.winner_count,
             g.eligibility, g.exclude_mods, g.confirm_entry, g.announce_template, g.enabled);
  });
}

Status delete_giveaway(Connection& db, std::string_view id) {
  return db.transaction([&]() -> Status {
    // Entries and runs first: runs refer to the giveaway by a foreign key.
    if (auto s = run_with_id(
            db, "DELETE FROM giveaway_entries WHERE run_id IN (SELECT id FROM giveaway_runs WHERE giveaway_id = ?1)",
            id);
        !s)
      return s;
    if (auto s = run_with_id(db, "DELETE FROM giveaway_runs WHERE giveaway_id = ?1", id); !s) return s;
    return run_with_id(db, "DELETE FROM giveaways WHERE id = ?1", id);
  });
}

// ---- automations ----

Result<std::vector<Automation>> list_automations(Connection& db) {
  return list_rows<Automation>(db, select_sql(kAutomations), automation_row);
}

Result<Automation> upsert_automation(Connection& db, Automation automation) {
  ensure_id(automation.id);
  return write_row(db, kAutomations, std::move(automation), [](Statement& st, const Automation& a) {
    bind_all(st, a.id, a.name, a.trigger_type, a.action_type, a.action_payload, a.enabled, a.cooldown_secs);
  });
}

Status delete_automation(Connection& db, std::string_view id) { return delete_row(db, kAutomations, id); }

// ---- variables ----

Result<std::vector<CustomVariable>> list_variables(Connection& db) {
  return list_rows<CustomVariable>(db, select_sql(kVariables), variable_row);
}

Result<CustomVariable> upsert_variable(Connection& db, CustomVariable var) {
  var.name = normalize_var_name(var.name);
  if (var.name.empty()) return fail("Variable name is required");
  ensure_id(var.id);
  return write_row(db, kVariables, std::move(var),
                   [](Statement& st, const CustomVariable& v) { bind_all(st, v.id, v.name, v.value); });
}

Status delete_variable(Connection& db, std::string_view id) { return delete_row(db, kVariables, id); }

// ---- media clips ----

Result<MediaClip> row_to_media(const Statement& st) {
  RowReader r(st);
  MediaClip c;
  c.id = r.text();
  c.name = r.text();
  c.media_type = r.text();
  c.file_name = r.text();
  c.duration_ms = r.int64();
  c.volume = r.int64();
  c.always_show = r.non_zero();
  c.overlay_x = r.int64();
  c.overlay_y = r.int64();
  c.overlay_w = r.int64();
  c.overlay_h = r.int64();
  c.chroma_key = r.text();
  c.chroma_tolerance = r.int64();
  return r.finish(std::move(c));
}

Result<std::vector<MediaClip>> list_media(Connection& db) {
  return list_rows<MediaClip>(db, std::string(MEDIA_SELECT) + " ORDER BY name COLLATE NOCASE", row_to_media);
}

Result<std::optional<MediaClip>> get_media(Connection& db, std::string_view id) {
  auto st = db.prepare(std::string(MEDIA_SELECT) + " WHERE id = ?1");
  if (!st) return fail(st.error());
  st->bind(1, id);
  auto row = st->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<MediaClip>();
  auto clip = row_to_media(*st);
  if (!clip) return fail(clip.error());
  return std::optional<MediaClip>(std::move(*clip));
}

Result<MediaClip> upsert_media(Connection& db, MediaClip clip) {
  ensure_id(clip.id);
  clip.name = text::trim(clip.name);
  if (clip.name.empty()) return fail("Media name is required");
  prepare_clip(clip);
  return write_row(db, kMediaClips, std::move(clip), [](Statement& st, const MediaClip& c) {
    bind_all(st, c.id, c.name, c.media_type, c.file_name, c.duration_ms, c.volume, c.always_show, c.overlay_x,
             c.overlay_y, c.overlay_w, c.overlay_h, c.chroma_key, c.chroma_tolerance);
  });
}

Result<std::optional<MediaClip>> delete_media(Connection& db, std::string_view id) {
  return db.transaction([&]() -> Result<std::optional<MediaClip>> {
    auto clip = get_media(db, id);
    if (!clip) return clip;
    if (auto s = delete_row(db, kMediaClips, id); !s) return fail(s.error());
    if (auto s = run_with_id(db, "UPDATE commands SET media_id = '' WHERE media_id = ?1", id); !s)
      return fail(s.error());
    return clip;
  });
}

// ---- reset ----

Status factory_reset(Connection& db) {
  return db.transaction([&]() -> Status {
    return db.exec(
        "DELETE FROM giveaway_entries; DELETE FROM giveaway_runs; DELETE FROM giveaways; DELETE FROM timer_state; "
        "DELETE FROM timers; DELETE FROM commands; DELETE FROM automations; DELETE FROM variables; "
        "DELETE FROM media_clips; DELETE FROM settings;");
  });
}

}  // namespace wavelark::db
