#include "engine/chat_handler.hpp"

#include <algorithm>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "common/saturating.hpp"
#include "common/text.hpp"
#include "core/activity.hpp"
#include "core/status.hpp"
#include "db/change_stamp.hpp"
#include "db/storage.hpp"
#include "giveaway/giveaway.hpp"
#include "media/play.hpp"

namespace wavelark::engine {
namespace {

bool is_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// Full lower-casing, without a trip through UTF-16 for the usual all-ASCII word.
std::string lower(std::string_view s) { return is_ascii(s) ? text::ascii_lower(s) : text::to_lower(s); }

// Leading and trailing Unicode White_Space removed; a view into `s`.
std::string_view trim_view(std::string_view s) {
  auto space_at = [&](std::int32_t i, std::int32_t& next) {
    UChar32 c;
    next = i;
    U8_NEXT(s.data(), next, static_cast<std::int32_t>(s.size()), c);
    return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
  };
  const auto n = static_cast<std::int32_t>(s.size());
  std::int32_t b = 0, next = 0;
  while (b < n) {
    const unsigned char ch = static_cast<unsigned char>(s[static_cast<std::size_t>(b)]);
    if (ch < 0x80) {
      if (ch == ' ' || (ch >= '\t' && ch <= '\r')) {
        ++b;
        continue;
      }
      break;
    }
    if (!space_at(b, next)) break;
    b = next;
  }
  std::int32_t e = n;
  while (e > b) {
    const unsigned char ch = static_cast<unsigned char>(s[static_cast<std::size_t>(e - 1)]);
    if (ch < 0x80) {
      if (ch == ' ' || (ch >= '\t' && ch <= '\r')) {
        --e;
        continue;
      }
      break;
    }
    std::int32_t prev = e;
    UChar32 c;
    U8_PREV(s.data(), b, prev, c);
    if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
    e = prev;
  }
  return s.substr(static_cast<std::size_t>(b), static_cast<std::size_t>(e - b));
}

// The first piece of a trimmed text split at White_Space.
std::string_view first_word(std::string_view s) {
  const auto n = static_cast<std::int32_t>(s.size());
  std::int32_t i = 0;
  while (i < n) {
    const unsigned char ch = static_cast<unsigned char>(s[static_cast<std::size_t>(i)]);
    if (ch < 0x80) {
      if (ch == ' ' || (ch >= '\t' && ch <= '\r')) break;
      ++i;
      continue;
    }
    std::int32_t next = i;
    UChar32 c;
    U8_NEXT(s.data(), next, n, c);
    if (c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
    i = next;
  }
  return s.substr(0, static_cast<std::size_t>(i));
}

std::string_view strip_bangs(std::string_view s) {
  const auto p = s.find_first_not_of('!');
  return p == std::string_view::npos ? std::string_view{} : s.substr(p);
}

bool permitted(std::string_view permission, const IncomingChat& m) {
  if (permission == "broadcaster") return m.is_broadcaster;
  if (permission == "mod") return m.is_mod || m.is_broadcaster;
  if (permission == "vip") return m.is_vip || m.is_mod || m.is_broadcaster;
  if (permission == "sub") return m.is_subscriber || m.is_vip || m.is_mod || m.is_broadcaster;
  return true;
}

// What every command message needs of the tables, derived once per change of the database: the commands
// in name order, which command a word selects (the first enabled one in that order whose name or alias
// piece equals it), each response trimmed, and the variables. Reading 1,000 rows per chat message would
// cap the bot at a few thousand messages a second.
struct CommandIndex {
  std::vector<models::ChatCommand> commands;
  std::vector<std::string> responses;  // trimmed, by command index
  std::unordered_map<std::string, std::size_t> by_word;
  PreparedVariables variables;
};

db::StampedCache<CommandIndex>& index_cache() {
  static db::StampedCache<CommandIndex> cache;
  return cache;
}

Result<CommandIndex> build_index(db::Connection& c, bool need_variables) {
  auto cmds = db::list_commands(c);
  if (!cmds) return fail(cmds.error());
  CommandIndex idx;
  idx.commands = std::move(*cmds);
  idx.responses.reserve(idx.commands.size());
  for (std::size_t i = 0; i < idx.commands.size(); ++i) {
    const auto& cmd = idx.commands[i];
    idx.responses.push_back(text::trim(cmd.response));
    if (!cmd.enabled) continue;
    idx.by_word.try_emplace(cmd.name, i);
    std::string_view aliases = cmd.aliases;
    for (;;) {
      const auto comma = aliases.find(',');
      const auto piece = aliases.substr(0, comma);
      idx.by_word.try_emplace(lower(strip_bangs(trim_view(piece))), i);
      if (comma == std::string_view::npos) break;
      aliases.remove_prefix(comma + 1);
    }
  }
  auto vars = db::list_variables(c);
  if (vars)
    idx.variables = PreparedVariables(std::move(*vars));
  else if (need_variables)
    return fail(vars.error());
  return idx;
}

// Fails when the commands cannot be read. When the variables cannot be read, the index has none and is
// used for this message only, so the next message tries them again.
Result<std::shared_ptr<const CommandIndex>> command_index(db::Connection& db) {
  auto cached = index_cache().get(db, [](db::Connection& c) { return build_index(c, true); });
  if (cached) return cached;
  auto lenient = build_index(db, false);
  if (!lenient) return fail(lenient.error());
  return std::make_shared<const CommandIndex>(std::move(*lenient));
}

// Replace-all that does not rescan what it inserted. Returns whether anything was replaced.
bool replace_all(std::string& s, std::string_view from, std::string_view to) {
  std::size_t pos = s.find(from);
  if (pos == std::string::npos) return false;
  std::string out;
  out.reserve(s.size() + to.size());
  std::size_t last = 0;
  while (pos != std::string::npos) {
    out.append(s, last, pos - last);
    out.append(to);
    last = pos + from.size();
    pos = s.find(from, last);
  }
  out.append(s, last, std::string::npos);
  s = std::move(out);
  return true;
}

// "${" + name + "}" at `pos`?
bool placeholder_at(std::string_view s, std::size_t pos, std::string_view name) {
  return s.size() >= pos + 3 + name.size() && s.compare(pos + 2, name.size(), name) == 0 &&
         s[pos + 2 + name.size()] == '}';
}

}  // namespace

namespace {

// The four fixed placeholders. False when no "${" is left afterwards: every placeholder starts with it, and
// only a replacement brings new text in, so no later step could match.
bool render_fixed(std::string& out, const IncomingChat& msg, std::string_view channel) {
  if (out.find("${") == std::string::npos) return false;
  const std::pair<std::string_view, std::string_view> fixed[] = {
      {"${user}", msg.display_name}, {"${login}", msg.login}, {"${channel}", channel}, {"${uptime}", "live"}};
  for (const auto& [from, to] : fixed)
    if (replace_all(out, from, to) && out.find("${") == std::string::npos) return false;
  return true;
}

void replace_var(std::string& out, const models::CustomVariable& var) {
  std::string needle;
  needle.reserve(var.name.size() + 3);
  needle.append("${").append(var.name).append("}");
  replace_all(out, needle, var.value);
}

}  // namespace

std::string render_vars(std::string_view tmpl, const IncomingChat& msg, std::string_view channel,
                        const std::vector<models::CustomVariable>& vars) {
  std::string out(tmpl);
  if (!render_fixed(out, msg, channel)) return out;
  std::vector<std::size_t> starts;
  auto collect = [&] {
    starts.clear();
    for (auto p = out.find("${"); p != std::string::npos; p = out.find("${", p + 1)) starts.push_back(p);
  };
  collect();
  for (const auto& var : vars) {
    if (starts.empty()) break;
    const bool present =
        std::any_of(starts.begin(), starts.end(), [&](std::size_t p) { return placeholder_at(out, p, var.name); });
    if (!present) continue;
    replace_var(out, var);
    collect();
  }
  return out;
}

PreparedVariables::PreparedVariables(std::vector<models::CustomVariable> vars) : vars_(std::move(vars)) {
  for (std::size_t i = 0; i < vars_.size(); ++i) {
    first_by_name_.try_emplace(vars_[i].name, i);
    longest_name_ = std::max(longest_name_, vars_[i].name.size());
  }
}

std::optional<std::size_t> PreparedVariables::next_in(std::string_view text, std::size_t from) const {
  // Every "${...}" in the text names at most one variable per closing brace: look those names up.
  std::optional<std::size_t> best;
  for (auto p = text.find("${"); p != std::string_view::npos; p = text.find("${", p + 1)) {
    const auto limit = std::min(text.size(), p + 2 + longest_name_ + 1);
    for (auto q = text.find('}', p + 2); q != std::string_view::npos && q < limit; q = text.find('}', q + 1)) {
      const auto it = first_by_name_.find(text.substr(p + 2, q - p - 2));
      if (it != first_by_name_.end() && it->second >= from && (!best || it->second < *best)) best = it->second;
    }
  }
  return best;
}

std::string render_prepared(std::string_view tmpl, const IncomingChat& msg, std::string_view channel,
                            const PreparedVariables& prepared) {
  std::string out(tmpl);
  if (!render_fixed(out, msg, channel)) return out;
  std::size_t from = 0;
  while (auto next = prepared.next_in(out, from)) {
    replace_var(out, prepared.list()[*next]);
    from = *next + 1;
  }
  return out;
}

namespace {

// Sweeps out the cooldowns that have run out, each time the map reaches another power of two from 1024 on:
// amortised constant work per message, and at most about twice the cooldowns still running.
void drop_expired(CooldownMap& cooldowns, std::int64_t now_secs) {
  const std::size_t n = cooldowns.size();
  if (n < 1024 || (n & (n - 1)) != 0) return;
  std::erase_if(cooldowns, [now_secs](const auto& entry) { return entry.second <= now_secs; });
}

}  // namespace

std::optional<core::ChatOutbound> handle_message(const core::App& app, const IncomingChat& msg,
                                                 std::string_view channel, CooldownMap& global_cooldowns,
                                                 CooldownMap& user_cooldowns) {
  return handle_message(app, msg, channel, global_cooldowns, user_cooldowns, std::chrono::system_clock::now());
}

std::optional<core::ChatOutbound> handle_message(const core::App& app, const IncomingChat& msg,
                                                 std::string_view channel, CooldownMap& global_cooldowns,
                                                 CooldownMap& user_cooldowns, clock::TimePoint now) {
  auto state = app.state();
  if (!state) return std::nullopt;
  auto db = state->db.lock();
  return handle_message(app, *db, msg, channel, global_cooldowns, user_cooldowns, now);
}

std::optional<core::ChatOutbound> handle_message(const core::App& app, db::Connection& db, const IncomingChat& msg,
                                                 std::string_view channel, CooldownMap& global_cooldowns,
                                                 CooldownMap& user_cooldowns, clock::TimePoint now) {
  // Without a user id every such sender would share one cooldown and one giveaway entry.
  if (msg.user_id.empty()) return std::nullopt;
  const std::string_view trimmed = trim_view(msg.text);
  if (trimmed.empty()) return std::nullopt;

  auto giveaway_step = giveaway::handle_chat(app, db, msg);
  if (giveaway_step.handled) {
    if (!giveaway_step.reply || giveaway_step.reply->empty()) return std::nullopt;
    return core::ChatOutbound{std::move(*giveaway_step.reply), giveaway_step.kind};
  }

  if (trimmed.front() != '!') return std::nullopt;
  const std::string word = lower(strip_bangs(first_word(trimmed)));

  std::shared_ptr<const CommandIndex> index;
  {
    auto got = command_index(db);
    if (!got) {
      core::report_database_failure(app, got.error());
      return std::nullopt;
    }
    index = std::move(*got);
  }
  const auto hit = index->by_word.find(word);
  if (hit == index->by_word.end()) return std::nullopt;
  const auto& cmd = index->commands[hit->second];
  if (!permitted(cmd.permission, msg)) return std::nullopt;

  const std::int64_t secs = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  if (auto g = global_cooldowns.find(cmd.id); g != global_cooldowns.end() && secs < g->second) return std::nullopt;
  std::string user_key;
  user_key.reserve(cmd.id.size() + 1 + msg.user_id.size());
  user_key.append(cmd.id).append(":").append(msg.user_id);
  if (auto u = user_cooldowns.find(user_key); u != user_cooldowns.end() && secs < u->second) return std::nullopt;
  // Only cooldowns still to run are kept: a chat of thousands of viewers must not grow the maps for the
  // life of the connection.
  if (cmd.global_cooldown > 0)
    global_cooldowns[cmd.id] = sat::add(secs, cmd.global_cooldown);
  else
    global_cooldowns.erase(cmd.id);
  if (cmd.user_cooldown > 0) {
    user_cooldowns[std::move(user_key)] = sat::add(secs, cmd.user_cooldown);
    drop_expired(user_cooldowns, secs);
  } else {
    user_cooldowns.erase(user_key);
  }

  std::string note;
  if (cmd.media_id && !cmd.media_id->empty()) {
    if (auto played = media::play(app, db, *cmd.media_id, media::PlayDoor::chat_command))
      note = " \u00b7 media " + played->name;
  }
  activity::push(app, "command", "!" + cmd.name, "Triggered by " + msg.display_name + note, "/commands", cmd.id);

  const auto& response = index->responses[hit->second];
  if (response.empty()) return std::nullopt;
  std::string reply = render_prepared(response, msg, channel, index->variables);
  // An empty line would be sent as an empty PRIVMSG, which Twitch drops.
  if (reply.empty()) return std::nullopt;
  return core::ChatOutbound{std::move(reply), core::ChatKind::reply};
}

}  // namespace wavelark::engine
