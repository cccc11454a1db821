/*
 * Holds the table of control API routes, their handlers, and the function that runs one of them
 * for a request. answer() gets past the access check and the start-up check before it builds a
 * Call, which carries the API state, the app state, the path's id and the chat body to the
 * handler. Handlers that finish at once return an ApiResponse, while those that must wait return
 * an awaitable of one. Lists read through core::read_db; actions go to the engine, giveaway, media
 * or bot code, and their failures are turned into a status with a JSON error text.
 */
#include "control/routes.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/identity.hpp"
#include "common/json/json_read.hpp"
#include "common/text.hpp"
#include "core/activity.hpp"
#include "core/read_connection.hpp"
#include "db/grouped.hpp"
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

ApiResponse ok() { return {200, kOk}; }
ApiResponse error(int status, std::string_view message) { return {status, error_body(message)}; }

// A play that would show nothing is not a success: the key's press must not look as if it worked.
int play_refusal_status(media::PlayRefusal::Reason reason) {
  using enum media::PlayRefusal::Reason;
  // 404 and 409 concern the clip, 503 the overlay that should show it, and 500 the server itself.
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
  // Reached only by a value that none of the cases names.
  return 500;
}

ApiResponse list_reply(const ojson& items) { return {200, json_read::compact(items)}; }

// Item is deduced from the list function's own type, so a route passes just that function and a
// conversion for one record. Records keep the order the function gave them.
template <class Item, class Fn>
ApiResponse list_route(const Call& call, Result<std::vector<Item>> (*list)(db::Connection&), Fn to_item) {
  // On the reading connection: a list does not wait behind a long write.
  Result<std::vector<Item>> records = core::read_db(call.api.app, *call.state, list);
  if (!records) return error(500, records.error());
  // Starts as an array, so that no records give [] rather than null.
  ojson items = ojson::array();
  for (const auto& r : *records) items.push_back(to_item(r));
  return list_reply(items);
}

// ---- read routes ----

ApiResponse get_status(const Call& call) {
  // Copied out in one statement, so the lock is not held while the reply is built.
  const core::RuntimeStatus live = *call.state->status.lock();
  ojson j = ojson::object();
  j["ok"] = true;
  j["connected"] = live.connected;
  j["connecting"] = live.connecting;
  // The key is present even without a channel, with null as its value.
  j["channel"] = live.channel ? ojson(*live.channel) : ojson(nullptr);
  j["version"] = identity::kVersion;
  j["controlEnabled"] = call.api.control->enabled();
  return {200, json_read::compact(j)};
}

ApiResponse list_commands(const Call& call) {
  return list_route(call, &db::list_commands, [](const models::ChatCommand& c) {
    ojson j = ojson::object();
    j["id"] = c.id;
    j["name"] = c.name;
    j["enabled"] = c.enabled;
    return j;
  });
}

ApiResponse list_automations(const Call& call) {
  return list_route(call, &db::list_automations, [](const models::Automation& a) {
    ojson j = ojson::object();
    j["id"] = a.id;
    j["name"] = a.name;
    j["enabled"] = a.enabled;
    j["triggerType"] = a.trigger_type;
    return j;
  });
}

ApiResponse list_media(const Call& call) {
  return list_route(call, &db::list_media, [](const models::MediaClip& m) {
    ojson j = ojson::object();
    j["id"] = m.id;
    j["name"] = m.name;
    return j;
  });
}

ApiResponse list_giveaways(const Call& call) {
  // The lambda fills both variables by reference, as one read has two results to hand back.
  std::optional<std::string> active_id;
  Result<std::vector<models::Giveaway>> giveaways;
  core::read_db(call.api.app, *call.state, [&](db::Connection& db) {
    // One snapshot for both reads, so the flag and the list describe the same moment.
    const db::ReadSnapshot snapshot(db);
    // A failed look-up of the open run only leaves every item inactive.
    if (auto view = giveaway::get_active_view(db); view && *view) active_id = (*view)->giveaway.id;
    giveaways = db::list_giveaways(db);
  });
  // Only the list decides about failure.
  if (!giveaways) return error(500, giveaways.error());
  ojson items = ojson::array();
  for (const auto& g : *giveaways) {
    ojson j = ojson::object();
    j["id"] = g.id;
    j["title"] = g.title;
    j["enabled"] = g.enabled;
    // At most the item whose id equals the open run's is marked; without an open run every item
    // gets false.
    j["active"] = active_id && *active_id == g.id;
    items.push_back(std::move(j));
  }
  return list_reply(items);
}

// ---- action routes ----

ApiResponse run_command(const Call& call) {
  // Whatever the engine refuses is answered with 400 and its own text.
  if (auto ran = engine::run_command_by_id(call.api.app, call.id); !ran) return error(400, ran.error());
  return ok();
}

ApiResponse run_automation(const Call& call) {
  if (auto ran = engine::run_automation_by_id(call.api.app, call.id); !ran) return error(400, ran.error());
  return ok();
}

ApiResponse start_giveaway(const Call& call) {
  if (auto started = giveaway::start_run(call.api.app, *call.state, call.id, giveaway::Origin::stream_deck); !started)
    return error(400, started.error());
  return ok();
}

// The open run read before a stop or a draw: a failure to read it is the server's (500), not the request's.
std::optional<ApiResponse> open_run_unreadable(core::AppState& state) {
  // The guard ends with this function, so the database lock is free again before the caller goes
  // on to stop or draw.
  auto db = state.db.lock();
  if (auto view = giveaway::get_active_view(*db); !view) return error(500, view.error());
  return std::nullopt;
}

ApiResponse stop_giveaway(const Call& call) {
  if (auto unreadable = open_run_unreadable(*call.state)) return *unreadable;
  if (auto stopped = giveaway::stop_run(call.api.app, *call.state, giveaway::Origin::stream_deck); !stopped)
    return error(400, stopped.error());
  return ok();
}

// Takes the Call by value: a coroutine keeps its parameters in its frame, whereas a reference to
// the local in answer() would dangle after the first suspension.
boost::asio::awaitable<ApiResponse> draw_giveaway(Call call) {
  if (auto unreadable = open_run_unreadable(*call.state)) co_return *unreadable;
  auto drawn = co_await giveaway::draw_after_chat(call.api.app, *call.state, giveaway::Origin::stream_deck);
  if (!drawn) co_return error(400, drawn.error());
  // From here on the draw itself has succeeded. If both fields are set, the format error is the
  // one told.
  if (drawn->format_error) co_return error(500, *drawn->format_error);
  // The winners are drawn and stored whatever happens to the announcement; a refusal is told.
  if (drawn->not_announced)
    co_return error(500, "Winners drawn, but the announcement was not sent: " + *drawn->not_announced);
  co_return ok();
}

ApiResponse play_media(const Call& call) {
  auto played = media::play(call.api.app, call.id, media::PlayDoor::stream_deck);
  // The refusal carries a reason for the status and a text for the reader.
  if (!played) return error(play_refusal_status(played.error().reason), played.error().text);
  return ok();
}

ApiResponse send_chat(const Call& call) {
  // The trimmed text is what gets checked, sent and logged, so a message of spaces counts as
  // empty.
  const std::string message = text::trim(call.chat.message);
  if (message.empty()) return error(400, "Message is empty");
  // Copies the sender out under the lock, so that send() runs without holding it. An empty slot
  // means there is no bot to take the message.
  std::optional<core::ChatSender> sender = *call.state->chat_tx.lock();
  if (!sender) return error(400, "Bot is not connected.");
  if (auto sent = sender->send(core::ChatOutbound{message, core::ChatKind::own}); !sent)
    return error(500, sent.error());
  // Logged only after the queue took the message; a failed send has returned above.
  activity::push(call.api.app, "chat", "Bot message", message + " (Stream Deck)", "/");
  // Taken into the bot's queue, not yet said: Twitch may still refuse it (the status says so then).
  return {200, R"({"ok":true,"queued":true})"};
}

boost::asio::awaitable<ApiResponse> bot_connect(Call call) {
  // The copy lives in this coroutine's frame, so the callable outlasts the connect it started.
  auto connect = call.api.bot.connect;
  Status started = co_await connect(call.api.app);
  if (!started) co_return error(400, started.error());
  co_return ok();
}

ApiResponse bot_disconnect(const Call& call) {
  // No result is looked at here, so the reply is ok even if there was nothing to disconnect.
  call.api.bot.disconnect(call.api.app);
  return ok();
}

constexpr RouteDef kRoutes[] = {
    {.method = "GET", .path = "/api/v1/status", .now = get_status},
    {.method = "GET", .path = "/api/v1/commands", .now = list_commands},
    {.method = "GET", .path = "/api/v1/automations", .now = list_automations},
    {.method = "GET", .path = "/api/v1/giveaways", .now = list_giveaways},
    {.method = "GET", .path = "/api/v1/media", .now = list_media},
    {.method = "POST", .path = "/api/v1/commands/{id}/run", .now = run_command},
    {.method = "POST", .path = "/api/v1/automations/{id}/run", .now = run_automation},
    {.method = "POST", .path = "/api/v1/giveaways/{id}/start", .now = start_giveaway},
    {.method = "POST", .path = "/api/v1/giveaways/stop", .now = stop_giveaway},
    {.method = "POST", .path = "/api/v1/giveaways/draw", .later = draw_giveaway},
    {.method = "POST", .path = "/api/v1/media/{id}/play", .now = play_media},
    {.method = "POST", .path = "/api/v1/chat", .body = Body::chat, .now = send_chat},
    {.method = "POST", .path = "/api/v1/bot/connect", .later = bot_connect},
    {.method = "POST", .path = "/api/v1/bot/disconnect", .now = bot_disconnect},
};

}  // namespace

// Built as a JSON value instead of pasted together, so quotes and line breaks in the message get
// escaped.
std::string error_body(std::string_view message) {
  ojson j = ojson::object();
  j["error"] = message;
  return json_read::compact(j);
}

// The table has static storage, so the span stays valid for the whole run.
std::span<const RouteDef> route_table() { return kRoutes; }

Answer answer(const ApiState& api, const RouteDef& route, const Headers& headers, std::string_view id,
              std::string_view body) {
  ChatBody chat;
  // Other routes keep an empty chat and ignore whatever body was sent.
  if (route.body == Body::chat) {
    auto read = read_chat_body(headers, body);
    // The reader's text is passed on as it is, not wrapped by error_body().
    if (!read) return ApiResponse{read.error().status, read.error().message, true};
    chat = std::move(*read);
  }
  if (auto refused = require_auth(headers, *api.control)) return error(refused->status, refused->message);
  // Requests that arrive while set-up is still running are told to come back rather than reaching a state
  // that does not exist yet.
  StatePtr state = api.app.state();
  if (!state) return error(503, "Wavelark is still starting");
  // The Call owns a share of the app state and its own copy of the id, so a waiting handler does
  // not depend on the request's buffers for them.
  Call call{api, std::move(state), std::string(id), std::move(chat)};
  // The Call is moved into the coroutine, which may outlive this function; a .now handler is done
  // before the return and can borrow it.
  if (route.later) return route.later(std::move(call));
  return route.now(call);
}

}  // namespace wavelark::control
