#include "control/routes.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/identity.hpp"
#include "common/json/json_read.hpp"
#include "common/text.hpp"
#include "core/activity.hpp"
#include "core/read_connection.hpp"
#include "db/storage.hpp"
#include "engine/automations.hpp"
#include "giveaway/actions.hpp"
#include "giveaway/giveaway.hpp"
#include "media/play.hpp"

namespace wavelark::control {
namespace {

using ojson = nlohmann::ordered_json;
using StatePtr = std::shared_ptr<core::AppState>;

const std::string kOk = R"({"ok":true})";

Reply ok() { return {200, kOk}; }
Reply error(int status, std::string_view message) { return {status, error_body(message)}; }

// The access check, then the registered state: requests that arrive while set-up is still running are
// told to come back rather than reaching a state that does not exist yet.
std::optional<Reply> admit(const ApiState& api, const Headers& headers, StatePtr& state) {
  if (auto refused = require_auth(headers, *api.control)) return error(refused->status, refused->message);
  state = api.app.state();
  if (!state) return error(503, "Wavelark is still starting");
  return std::nullopt;
}

// A play that would show nothing is not a success: the key's press must not look as if it worked.
int play_refusal_status(media::PlayRefusal::Reason reason) {
  using enum media::PlayRefusal::Reason;
  switch (reason) {
    case not_found:
      return 404;
    case database:
      return 500;
    case file_missing:
    case file_empty:
      return 409;  // the clip exists, its file is not playable
    case overlay_down:
    case no_page:
      return 503;  // nothing there to show it, for now
  }
  return 500;
}

Reply list_reply(const ojson& items) { return {200, json_read::compact(items)}; }

template <class Item, class Fn>
Reply list_route(const ApiState& api, const Headers& headers, Result<std::vector<Item>> (*list)(db::Connection&),
                 Fn to_item) {
  StatePtr state;
  if (auto refused = admit(api, headers, state)) return *refused;
  // On the reading connection: a list does not wait behind a long write.
  Result<std::vector<Item>> records = core::read_db(api.app, *state, list);
  if (!records) return error(500, records.error());
  ojson items = ojson::array();
  for (const auto& r : *records) items.push_back(to_item(r));
  return list_reply(items);
}

}  // namespace

std::string error_body(std::string_view message) {
  ojson j = ojson::object();
  j["error"] = message;
  return json_read::compact(j);
}

// ---- read routes ----

Reply get_status(const ApiState& api, const Headers& headers) {
  StatePtr state;
  if (auto refused = admit(api, headers, state)) return *refused;
  const core::RuntimeStatus live = *state->status.lock();
  ojson j = ojson::object();
  j["ok"] = true;
  j["connected"] = live.connected;
  j["connecting"] = live.connecting;
  j["channel"] = live.channel ? ojson(*live.channel) : ojson(nullptr);
  j["version"] = identity::kVersion;
  j["controlEnabled"] = api.control->enabled();
  return {200, json_read::compact(j)};
}

Reply list_commands(const ApiState& api, const Headers& headers) {
  return list_route(api, headers, &db::list_commands, [](const models::ChatCommand& c) {
    ojson j = ojson::object();
    j["id"] = c.id;
    j["name"] = c.name;
    j["enabled"] = c.enabled;
    return j;
  });
}

Reply list_automations(const ApiState& api, const Headers& headers) {
  return list_route(api, headers, &db::list_automations, [](const models::Automation& a) {
    ojson j = ojson::object();
    j["id"] = a.id;
    j["name"] = a.name;
    j["enabled"] = a.enabled;
    j["triggerType"] = a.trigger_type;
    return j;
  });
}

Reply list_media(const ApiState& api, const Headers& headers) {
  return list_route(api, headers, &db::list_media, [](const models::MediaClip& m) {
    ojson j = ojson::object();
    j["id"] = m.id;
    j["name"] = m.name;
    return j;
  });
}

Reply list_giveaways(const ApiState& api, const Headers& headers) {
  StatePtr state;
  if (auto refused = admit(api, headers, state)) return *refused;
  std::optional<std::string> active_id;
  Result<std::vector<models::Giveaway>> giveaways;
  core::read_db(api.app, *state, [&](db::Connection& db) {
    // One transaction for both reads, so the flag and the list describe the same moment.
    const bool snapshot = !db.in_transaction() && db.exec("BEGIN").has_value();
    // A failed look-up of the open run only leaves every item inactive.
    if (auto view = giveaway::get_active_view(db); view && *view) active_id = (*view)->giveaway.id;
    giveaways = db::list_giveaways(db);
    if (snapshot) (void)db.exec("COMMIT");
  });
  if (!giveaways) return error(500, giveaways.error());
  ojson items = ojson::array();
  for (const auto& g : *giveaways) {
    ojson j = ojson::object();
    j["id"] = g.id;
    j["title"] = g.title;
    j["enabled"] = g.enabled;
    j["active"] = active_id && *active_id == g.id;
    items.push_back(std::move(j));
  }
  return list_reply(items);
}

// ---- action routes ----

Reply run_command(const ApiState& api, const Headers& headers, std::string_view id) {
  StatePtr state;
  if (auto refused = admit(api, headers, state)) return *refused;
  if (auto ran = engine::run_command_by_id(api.app, id); !ran) return error(400, ran.error());
  return ok();
}

Reply run_automation(const ApiState& api, const Headers& headers, std::string_view id) {
  StatePtr state;
  if (auto refused = admit(api, headers, state)) return *refused;
  if (auto ran = engine::run_automation_by_id(api.app, id); !ran) return error(400, ran.error());
  return ok();
}

Reply start_giveaway(const ApiState& api, const Headers& headers, std::string_view id) {
  StatePtr state;
  if (auto refused = admit(api, headers, state)) return *refused;
  if (auto started = giveaway::start_run(api.app, *state, id, giveaway::Origin::stream_deck); !started)
    return error(400, started.error());
  return ok();
}

namespace {

// The open run read before a stop or a draw: a failure to read it is the server's (500), not the request's.
std::optional<Reply> open_run_unreadable(core::AppState& state) {
  auto db = state.db.lock();
  if (auto view = giveaway::get_active_view(*db); !view) return error(500, view.error());
  return std::nullopt;
}

}  // namespace

Reply stop_giveaway(const ApiState& api, const Headers& headers) {
  StatePtr state;
  if (auto refused = admit(api, headers, state)) return *refused;
  if (auto unreadable = open_run_unreadable(*state)) return *unreadable;
  if (auto stopped = giveaway::stop_run(api.app, *state, giveaway::Origin::stream_deck); !stopped)
    return error(400, stopped.error());
  return ok();
}

boost::asio::awaitable<Reply> draw_giveaway(const ApiState& api, const Headers& headers) {
  StatePtr state;
  if (auto refused = admit(api, headers, state)) co_return *refused;
  if (auto unreadable = open_run_unreadable(*state)) co_return *unreadable;
  auto drawn = co_await giveaway::draw_after_chat(api.app, *state, giveaway::Origin::stream_deck);
  if (!drawn) co_return error(400, drawn.error());
  if (drawn->format_error) co_return error(500, *drawn->format_error);
  // The winners are drawn and stored whatever happens to the announcement; a refusal is told.
  if (drawn->not_announced)
    co_return error(500, "Winners drawn, but the announcement was not sent: " + *drawn->not_announced);
  co_return ok();
}

Reply play_media(const ApiState& api, const Headers& headers, std::string_view id) {
  StatePtr state;
  if (auto refused = admit(api, headers, state)) return *refused;
  auto played = media::play(api.app, id, media::PlayDoor::stream_deck);
  if (!played) return error(play_refusal_status(played.error().reason), played.error().text);
  return ok();
}

Reply send_chat(const ApiState& api, const Headers& headers, const ChatBody& body) {
  StatePtr state;
  if (auto refused = admit(api, headers, state)) return *refused;
  const std::string message = text::trim(body.message);
  if (message.empty()) return error(400, "Message is empty");
  std::optional<core::ChatSender> sender = *state->chat_tx.lock();
  if (!sender) return error(400, "Bot is not connected.");
  if (auto sent = sender->send(core::ChatOutbound{message, core::ChatKind::own}); !sent)
    return error(500, sent.error());
  activity::push(api.app, "chat", "Bot message", message + " (Stream Deck)", "/");
  // Taken into the bot's queue, not yet said: Twitch may still refuse it (the status says so then).
  return {200, R"({"ok":true,"queued":true})"};
}

boost::asio::awaitable<Reply> bot_connect(const ApiState& api, const Headers& headers) {
  StatePtr state;
  if (auto refused = admit(api, headers, state)) co_return *refused;
  if (!api.bot.connect) co_return error(400, "The bot connection is not part of this build yet.");
  auto connect = api.bot.connect;
  Status started = co_await connect(api.app);
  if (!started) co_return error(400, started.error());
  co_return ok();
}

Reply bot_disconnect(const ApiState& api, const Headers& headers) {
  StatePtr state;
  if (auto refused = admit(api, headers, state)) return *refused;
  if (!api.bot.disconnect) return error(400, "The bot connection is not part of this build yet.");
  api.bot.disconnect(api.app);
  return ok();
}

}  // namespace wavelark::control
