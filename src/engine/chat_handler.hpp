#pragma once
// What the bot answers to one channel message, and the template rendering shared by command replies,
// automation chat lines, timers and remote command runs.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/clock.hpp"
#include "core/app.hpp"
#include "db/connection.hpp"
#include "db/models.hpp"
#include "twitch/irc/chat_types.hpp"

namespace wavelark::engine {

using twitch::irc::IncomingChat;

// Command cooldowns of one chat connection: key -> Unix second until which it blocks. The global map is
// keyed by command id, the per-user map by "<command id>:<user id>". The connection owns both and lends
// them for each message.
using CooldownMap = std::unordered_map<std::string, std::int64_t>;

// The reply to one channel message, or none, with the kind that decides its turn in the outgoing queue
// (a command's reply, an entry confirmation, a moderator's draw announcement). Never fails and never
// waits on the network. A message without a user id is ignored: such senders would share one cooldown
// and one giveaway entry.
std::optional<core::ChatOutbound> handle_message(const core::App& app, const IncomingChat& msg,
                                                 std::string_view channel, CooldownMap& global_cooldowns,
                                                 CooldownMap& user_cooldowns);
// The same at a given time (tests and benchmarks).
std::optional<core::ChatOutbound> handle_message(const core::App& app, const IncomingChat& msg,
                                                 std::string_view channel, CooldownMap& global_cooldowns,
                                                 CooldownMap& user_cooldowns, clock::TimePoint now);
// The same on a connection the caller holds locked (and may hold a transaction open on): the chat
// connection handles a batch of lines under one lock and one commit.
std::optional<core::ChatOutbound> handle_message(const core::App& app, db::Connection& db, const IncomingChat& msg,
                                                 std::string_view channel, CooldownMap& global_cooldowns,
                                                 CooldownMap& user_cooldowns, clock::TimePoint now);

// Replace-all of "${user}", "${login}", "${channel}", "${uptime}" and then "${<name>}" of each variable in
// list order; each step works on the previous step's result and does not rescan what it inserted.
std::string render_vars(std::string_view tmpl, const IncomingChat& msg, std::string_view channel,
                        const std::vector<models::CustomVariable>& vars);

// Variables prepared for many renderings (the chat handler renders with the same list until it changes):
// finds which variables a text names without trying each one.
class PreparedVariables {
 public:
  PreparedVariables() = default;
  explicit PreparedVariables(std::vector<models::CustomVariable> vars);
  const std::vector<models::CustomVariable>& list() const { return vars_; }
  // The position in the list of the first variable at or after `from` whose placeholder occurs in `text`.
  std::optional<std::size_t> next_in(std::string_view text, std::size_t from) const;

 private:
  std::vector<models::CustomVariable> vars_;
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>> first_by_name_;
  std::size_t longest_name_ = 0;
};

// The same result as render_vars with prepared.list().
std::string render_prepared(std::string_view tmpl, const IncomingChat& msg, std::string_view channel,
                            const PreparedVariables& prepared);

}  // namespace wavelark::engine
