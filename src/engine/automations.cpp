/*
 * Runs stored automations and commands on request: a trigger name or an id selects the records,
 * and the action type decides whether a chat line, a media play or a switched enabled flag
 * follows. Records are copied out under the database lock and acted on after it is released,
 * because the actions take that lock again. The by-id entry points check that the record exists
 * and is enabled, and return errors. run_automation returns nothing and reports through the
 * activity feed.
 */
#include "engine/automations.hpp"

#include <algorithm>
#include <array>

#include "common/text.hpp"
#include "core/activity.hpp"
#include "db/storage.hpp"
#include "engine/chat_handler.hpp"
#include "media/play.hpp"

namespace wavelark::engine {
namespace {

// Only decides whether an event that ran nothing is logged; a trigger outside this list still runs
// its automations. The array size must grow with a new name.
constexpr std::array<std::string_view, 7> kKnownTriggers{"subscribe", "raid",          "cheer",         "ad_start",
                                                         "ad_end",    "stream_online", "stream_offline"};

// Returns a copy, so the status lock ends here. Without a channel, ${channel} renders as nothing.
std::string status_channel(core::AppState& state) {
  auto status = state.status.lock();
  return status->channel.value_or("");
}

// A failed read counts as no variables: the line is still rendered, with its ${name} placeholders
// left as literal text.
std::vector<models::CustomVariable> variables(core::AppState& state) {
  auto db = state.db.lock();
  auto vars = db::list_variables(*db);
  return vars ? std::move(*vars) : std::vector<models::CustomVariable>{};
}

// Copies the sender out, so the send itself happens without this lock. Empty means no bot is
// connected.
std::optional<core::ChatSender> chat_sender(core::AppState& state) {
  auto tx = state.chat_tx.lock();
  return *tx;
}

// Switches the first record (in name order) whose name or id equals `ref` exactly.
template <class Record, class List, class Store>
void set_enabled(core::AppState& state, std::string_view ref, bool enabled, List list, Store store) {
  // Held from the read to the write: the whole record is stored back, so a change made in between
  // would be overwritten.
  auto db = state.db.lock();
  auto records = list(*db);
  if (!records) return;
  for (auto& r : *records) {
    if (r.name != ref && r.id != ref) continue;
    r.enabled = enabled;
    (void)store(*db, std::move(r));
    return;
  }
}

}  // namespace

// These are the strings run_automation branches on. A new action type needs both places, or it is
// logged under its raw name and does nothing.
std::string action_label(std::string_view action_type) {
  if (action_type == "chat") return "queued chat";  // Twitch may still refuse it
  if (action_type == "play_media") return "played media";
  if (action_type == "enable_timer") return "enabled timer";
  if (action_type == "disable_timer") return "disabled timer";
  if (action_type == "enable_command") return "enabled command";
  if (action_type == "disable_command") return "disabled command";
  return std::string(action_type);
}

void fire_automations(const core::App& app, std::string_view trigger, std::string_view who) {
  auto state = app.state();
  if (!state) return;
  std::vector<models::Automation> all;
  {
    // This scope must close before the loop below, since run_automation locks the database for
    // variables and for switching records.
    auto db = state->db.lock();
    auto list = db::list_automations(*db);
    if (!list) return;
    all = std::move(*list);
  }
  std::size_t ran = 0;
  for (const auto& a : all) {
    if (!a.enabled || a.trigger_type != trigger) continue;
    run_automation(app, a, who);
    ++ran;
  }
  // For example, "raid" with only a disabled automation leaves ran at 0 and is logged, while an
  // unlisted trigger with no match stays silent.
  if (ran == 0 && std::find(kKnownTriggers.begin(), kKnownTriggers.end(), trigger) != kKnownTriggers.end()) {
    activity::push(app, "automation", "Event: " + std::string(trigger),
                   "Received for " + std::string(who) + ", but no enabled automation matches.", "/automations");
  }
}

void run_automation(const core::App& app, const models::Automation& automation, std::string_view who,
                    core::ChatKind kind) {
  auto state = app.state();
  if (!state) return;
  activity::push(app, "automation", automation.name,
                 action_label(automation.action_type) + " \u00b7 trigger " + automation.trigger_type + " \u00b7 " +
                     std::string(who),
                 "/automations", automation.id);

  const auto& type = automation.action_type;
  if (type == "chat") {
    const std::string channel = status_channel(*state);
    const auto vars = variables(*state);
    IncomingChat who_msg;
    // With who "Stream Deck", ${login} gives "stream deck" and ${user} keeps the capitals.
    who_msg.login = text::to_lower(who);
    who_msg.display_name = std::string(who);
    const std::string line = render_vars(automation.action_payload, who_msg, channel, vars);
    auto sender = chat_sender(*state);
    if (!sender) {
      activity::push(app, "automation", automation.name, "Skipped chat action \u2014 bot is not connected.",
                     "/automations", automation.id);
      return;
    }
    // An empty line would go out as an empty PRIVMSG, which Twitch drops.
    if (!line.empty()) {
      // A refusal such as a full queue is logged. A closed channel is passed over quietly, because
      // the chat connection has ended.
      if (auto taken = sender->send(core::ChatOutbound{line, kind}); !taken && taken.error() != core::kChannelClosed)
        activity::push(app, "automation", automation.name, "Chat line not sent \u2014 " + taken.error(), "/automations",
                       automation.id);
    }
  } else if (type == "play_media") {
    (void)media::play(app, automation.action_payload, media::PlayDoor::automation);  // a refusal is logged there
  } else if (type == "enable_timer" || type == "disable_timer") {
    // The comparison supplies the new state: "enable_timer" gives true, "disable_timer" false. The
    // payload is the timer's name or id.
    set_enabled<models::ChatTimer>(*state, automation.action_payload, type == "enable_timer", db::list_timers,
                                   db::upsert_timer);
  } else if (type == "enable_command" || type == "disable_command") {
    set_enabled<models::ChatCommand>(*state, automation.action_payload, type == "enable_command", db::list_commands,
                                     db::upsert_command);
  }
}

namespace {

Result<models::Automation> enabled_automation(const core::App& app, std::string_view id) {
  auto state = app.state();
  if (!state) return fail("Automation not found");
  std::optional<models::Automation> found;
  {
    auto db = state->db.lock();
    auto list = db::list_automations(*db);
    if (!list) return fail(list.error());
    for (auto& a : *list)
      if (a.id == id) {
        found = std::move(a);
        break;
      }
  }
  if (!found) return fail("Automation not found");
  if (!found->enabled) return fail("Automation is disabled");
  // The move is needed because *found is an lvalue and would otherwise be copied into the result.
  return std::move(*found);
}

}  // namespace

Status run_automation_by_id(const core::App& app, std::string_view id) {
  auto found = enabled_automation(app, id);
  if (!found) return fail(found.error());
  // Success means the automation was found and enabled; what happens to its action shows only in
  // the activity feed.
  run_automation(app, *found, "Stream Deck", core::ChatKind::own);
  return {};
}

Status test_automation(const core::App& app, std::string_view id) {
  auto found = enabled_automation(app, id);
  if (!found) return fail(found.error());
  // The streamer is looking at the result: a chat line that cannot go out is an error, not a skipped step.
  if (found->action_type == "chat") {
    auto state = app.state();
    // Checked before the run so that a refused test leaves no activity entry. run_automation
    // fetches the sender again, so a disconnect in between is logged there as skipped.
    if (!state || !chat_sender(*state)) return fail("Bot is not connected.");
  }
  run_automation(app, *found, kWindowTest, core::ChatKind::own);
  return {};
}

Status run_command_by_id(const core::App& app, std::string_view id) {
  auto state = app.state();
  if (!state) return fail("Command not found");
  std::optional<models::ChatCommand> found;
  {
    auto db = state->db.lock();
    auto list = db::list_commands(*db);
    if (!list) return fail(list.error());
    for (auto& c : *list)
      if (c.id == id) {
        found = std::move(c);
        break;
      }
  }
  if (!found) return fail("Command not found");
  if (!found->enabled) return fail("Command is disabled");
  const auto& cmd = *found;
  const std::string channel = status_channel(*state);

  // Stands in for a chat message so the reply can be rendered: ${user} gives "Stream Deck" and
  // ${login} "streamdeck".
  IncomingChat deck;
  deck.user_id = "streamdeck";
  deck.login = "streamdeck";
  deck.display_name = "Stream Deck";
  deck.text = "!" + cmd.name;
  deck.is_mod = deck.is_vip = deck.is_subscriber = deck.is_broadcaster = true;

  std::string note;
  if (cmd.media_id && !cmd.media_id->empty()) {
    // A refused play only leaves the note empty; the command still goes on to its reply.
    if (auto played = media::play(app, *cmd.media_id, media::PlayDoor::chat_command))
      note = " \u00b7 media " + played->name;
  }
  activity::push(app, "command", "!" + cmd.name, "Triggered by Stream Deck" + note, "/commands", cmd.id);

  const std::string response = text::trim(cmd.response);
  // A command with media but no reply ends here successfully, before the bot check, so it works
  // without a chat connection.
  if (response.empty()) return {};
  const std::string line = render_vars(response, deck, channel, variables(*state));
  auto sender = chat_sender(*state);
  // Media and the activity entry have already happened by now; this error concerns the reply
  // alone.
  if (!sender) return fail("Bot is not connected.");
  if (!line.empty()) return sender->send(core::ChatOutbound{line, core::ChatKind::own});
  return {};
}

}  // namespace wavelark::engine
