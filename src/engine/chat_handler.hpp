#pragma once
// What the bot answers to one channel message, and the template rendering shared by command replies,
// automation chat lines, timers and remote command runs.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/app.hpp"
#include "common/clock.hpp"
#include "db/models.hpp"
#include "twitch/irc/chat_types.hpp"

namespace wavelark::engine {

using twitch::irc::IncomingChat;

// Command cooldowns of one chat connection: key -> Unix second until which it blocks. The global map is
// keyed by command id, the per-user map by "<command id>:<user id>". The connection owns both and lends
// them for each message.
using CooldownMap = std::unordered_map<std::string, std::int64_t>;

// The reply to one channel message, or none. Never fails and never waits on the network. A message
// without a user id is ignored: such senders would share one cooldown and one giveaway entry.
std::optional<std::string> handle_message(const app::App& app, const IncomingChat& msg, std::string_view channel,
                                          CooldownMap& global_cooldowns, CooldownMap& user_cooldowns);
// The same at a given time (tests and benchmarks).
std::optional<std::string> handle_message(const app::App& app, const IncomingChat& msg, std::string_view channel,
                                          CooldownMap& global_cooldowns, CooldownMap& user_cooldowns,
                                          clock::TimePoint now);

// Replace-all of "${user}", "${login}", "${channel}", "${uptime}" and then "${<name>}" of each variable in
// list order; each step works on the previous step's result and does not rescan what it inserted.
std::string render_vars(std::string_view tmpl, const IncomingChat& msg, std::string_view channel,
                        const std::vector<models::CustomVariable>& vars);

}  // namespace wavelark::engine
