#pragma once
// Automations: channel events (trigger names) run their enabled automations; single automations and chat
// commands run on request from the Stream Deck or the front end.
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "core/app.hpp"
#include "db/models.hpp"

namespace wavelark::engine {

// The activity label of an action type ("queued chat", ...; the type itself when unknown).
std::string action_label(std::string_view action_type);

// Runs every enabled automation whose trigger equals `trigger`, in name order. When none ran and the
// trigger is a known event, an activity entry says so. `who` names what caused it.
void fire_automations(const core::App& app, std::string_view trigger, std::string_view who);

// Runs one automation (its `enabled` is the caller's business): activity entry first, then the action.
// A chat line goes out as `kind`: an answer to a channel event, or the streamer's own when they ran it.
void run_automation(const core::App& app, const models::Automation& automation, std::string_view who,
                    core::ChatKind kind = core::ChatKind::reply);

// Who a test run from the window names in the activity feed (and in the chat message's ${user}).
inline constexpr std::string_view kWindowTest = "Test from the window";

// Runs one automation for the Stream Deck. "Automation not found", "Automation is disabled" or a database
// error text.
Status run_automation_by_id(const core::App& app, std::string_view id);

// The window's "Test": the same errors, plus "Bot is not connected." for a chat action while no bot is
// connected (nothing runs then); the activity entry names kWindowTest.
Status test_automation(const core::App& app, std::string_view id);

// Runs a command as the Stream Deck: no permission or cooldown, media, activity entry, then the rendered
// reply on the chat queue. "Command not found", "Command is disabled", "Bot is not connected." or a
// database error text.
Status run_command_by_id(const core::App& app, std::string_view id);

}  // namespace wavelark::engine
