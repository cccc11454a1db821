/*
 * Finds a token that may read the channel's ad breaks and uses it to subscribe an EventSub session
 * to them. resolve_ads_token tries the streamer's own ad token first, renewing it through the
 * shared ads_refresh gate if needed, and otherwise takes the bot's; either must belong to the
 * channel and carry the ads scope. The token and user id it returns are what subscribe_ad_break
 * needs. That one creates the subscription, clears conflicting ones and tries once more if Twitch
 * reports a conflict, and notes the outcome in the live status.
 */
#include "twitch/eventsub/ads_token.hpp"
#include "twitch/helix.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/text.hpp"
#include "core/activity.hpp"
#include "twitch/auth.hpp"
#include "twitch/eventsub/frames.hpp"
#include "twitch/eventsub/triggers.hpp"

namespace wavelark::twitch::eventsub {

namespace asio = boost::asio;

namespace {

// Twitch's error bodies are short; a body of megabytes would otherwise end up in the live status.
std::string capped(std::string_view body) {
  constexpr std::size_t kMax = 1000;
  if (body.size() <= kMax) return std::string(body);
  // If a three-byte character fills bytes 998 to 1000, the cut moves back from 1000 to 998 and the
  // character is left out whole.
  std::size_t cut = kMax;
  while (cut > 0 && (static_cast<unsigned char>(body[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
  return std::string(body.substr(0, cut)) + "…";
}

bool has_ads_scope(const auth::TokenInfo& info) {
  return std::find(info.scopes.begin(), info.scopes.end(), kAdsScope) != info.scopes.end();
}

helix::Caller caller(const AdsContext& ctx, const std::string& client_id, const std::string& token) {
  return {ctx.auth.endpoints.helix_url, client_id, token};
}

// The string at a JSON pointer, or an empty one when the path is absent or holds another type, so
// an unexpected answer does not throw.
std::string text_at(const nlohmann::json& value, const char* pointer) {
  const nlohmann::json::json_pointer p(pointer);
  if (!value.contains(p)) return {};
  const auto& v = value.at(p);
  return v.is_string() ? v.get<std::string>() : std::string();
}

// The refresh half of the streamer's token, one caller at a time: the refresh token is spent by its use.
asio::awaitable<Result<std::string>> refresh_streamer_token(AdsContext ctx, std::string client_id, std::string stale) {
  // Read again inside the gate, since the keychain may have changed after the caller read `stale`.
  // The gate pointer is used unchecked below because streamer_token comes here only through an
  // existing gate.
  auto current = ctx.auth.secrets->read(auth::kAdsAccessTokenAccount);
  if (!current || !*current) co_return fail("no ads token");
  // Someone else refreshed while we waited at the gate: theirs is the token now.
  if (**current != stale) co_return std::move(**current);
  auto refresh = ctx.auth.secrets->read(auth::kAdsRefreshTokenAccount);
  if (!refresh || !*refresh) co_return fail("no ads refresh token");
  auto renewed = co_await auth::refresh_token(ctx.auth, std::move(client_id), std::move(**refresh));
  if (!renewed) {
    // Like the bot's: a revoked authorisation is forgotten and never offered again, a passing failure
    // holds every poller's and connection's tries off for a while.
    switch (auth::token_failure(renewed.error())) {
      case auth::TokenFailure::session_ended:
        // Removed only while the entry still holds `stale`, so a newer authorisation survives. The
        // hold gets no end time, unlike the passing case.
        auth::remove_tokens_if(*ctx.auth.secrets, auth::TokenPair::ads, stale);
        ctx.ads_refresh->hold(stale, renewed.error(), std::nullopt);
        break;
      case auth::TokenFailure::passing:
        // The count so far plus this failure picks the wait: with 0 earlier failures it is 5 s,
        // with 2 it is 20 s, and it stops growing at 60 s.
        ctx.ads_refresh->hold(
            stale, renewed.error(),
            auth::steady_now(ctx.auth) + auth::renew_backoff(ctx.ads_refresh->passing_failures() + 1));
        break;
      default:
        break;
    }
    co_return fail(renewed.error());
  }
  ctx.ads_refresh->release();
  // A sign-out or a new authorisation while the request was out wins over its answer.
  auto in_use = auth::store_refreshed_tokens(*ctx.auth.secrets, auth::TokenPair::ads, stale, *renewed);
  if (!in_use) co_return fail(in_use.error());
  // An empty value means the user signed out during the request; the renewed token is then not
  // used either.
  if (!*in_use) co_return fail("no ads token");
  co_return std::move(**in_use);
}

// The streamer's usable ads token, or none (every failure here quietly falls back to the bot's token).
asio::awaitable<std::optional<std::string>> streamer_token(AdsContext ctx, std::string client_id) {
  auto stored = ctx.auth.secrets->read(auth::kAdsAccessTokenAccount);
  if (!stored || !*stored) co_return std::nullopt;
  std::string token = std::move(**stored);
  auto gate = ctx.ads_refresh;
  // Asked before validation, so a token on hold costs no request and the caller goes straight to
  // the bot's token.
  if (gate && gate->held(token, auth::steady_now(ctx.auth))) co_return std::nullopt;
  // False also covers a network failure, so a token that is still good can reach the refresh
  // below.
  if (co_await auth::validate_token(ctx.auth, token)) co_return token;
  if (!gate) co_return std::nullopt;
  // Everything is captured by value and passed on by value, so the refresh coroutine owns its data
  // and does not depend on this frame.
  RefreshGate::Work work = [ctx, client_id, token] { return refresh_streamer_token(ctx, client_id, token); };
  auto refreshed = co_await gate->run(std::move(work));
  if (!refreshed) co_return std::nullopt;
  co_return std::move(*refreshed);
}

}  // namespace

// For a conflict `text` is a bare subscription id, which would mean little to a reader without the
// label.
std::string CreateSubError::shown() const { return kind == Kind::conflict ? "conflict id=" + text : text; }

asio::awaitable<Result<AdsToken>> resolve_ads_token(AdsContext ctx, std::string client_id, std::string channel) {
  const std::string wanted = wavelark::text::to_lower(channel);

  // Only a missing token or a failed token_info falls through to the bot. A working streamer token
  // with the wrong account or scope ends here with an error, so that the user learns what to
  // correct.
  if (auto token = co_await streamer_token(ctx, client_id)) {
    auto info = co_await auth::token_info(ctx.auth, *token);
    if (info) {
      if (!wavelark::text::iequals_ascii(info->login, wanted))
        co_return fail(fmt::format(
            "Ads authorization is for “{}”, but the channel is “{}”. Authorize while logged in as the streamer.",
            info->login, channel));
      if (!has_ads_scope(*info))
        co_return fail("Streamer ads login is missing channel:read:ads. Authorize the streamer again in Settings.");
      co_return AdsToken{std::move(*token), std::move(info->user_id)};
    }
  }

  // The bot's token serves when the bot account is the channel itself; the same two checks apply,
  // with texts that point to the streamer authorisation or a reconnect.
  auto bot = co_await auth::load_access_token(ctx.auth, client_id);
  if (!bot) co_return fail(bot.error());
  auto info = co_await auth::token_info(ctx.auth, *bot);
  if (!info) co_return fail(info.error());
  if (!wavelark::text::iequals_ascii(info->login, wanted))
    co_return fail(
        fmt::format("Ad triggers need the streamer’s Twitch login. Chat is connected as “{}”. In Settings, "
                    "use “Authorize streamer for ads” while logged into Twitch as {}.",
                    info->login, channel));
  if (!has_ads_scope(*info))
    co_return fail("Missing channel:read:ads. Reconnect Twitch in Settings so the ads permission is granted.");
  co_return AdsToken{std::move(*bot), std::move(info->user_id)};
}

std::string ad_subscription_body(std::string_view broadcaster_user_id, std::string_view session_id) {
  // nlohmann::json keeps object keys sorted, which is the alphabetical order the body is written in.
  nlohmann::json body = {{"condition", {{"broadcaster_user_id", broadcaster_user_id}}},
                         {"transport", {{"method", "websocket"}, {"session_id", session_id}}},
                         {"type", kAdBreakBegin},
                         {"version", "1"}};
  // The replace handler swaps invalid UTF-8 for a replacement character, where the default handler
  // would throw.
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

asio::awaitable<std::expected<void, CreateSubError>> create_ad_subscription(AdsContext ctx, std::string client_id,
                                                                            std::string token,
                                                                            std::string broadcaster_user_id,
                                                                            std::string session_id) {
  using Error = std::unexpected<CreateSubError>;
  auto request =
      helix::create_subscription(caller(ctx, client_id, token), ad_subscription_body(broadcaster_user_id, session_id));
  auto response = co_await ctx.auth.http->send(std::move(request));
  if (!response) co_return Error(CreateSubError{CreateSubError::Kind::other, response.error()});
  if (response->ok()) co_return std::expected<void, CreateSubError>{};
  // A 409 is kept apart from other refusals because subscribe_ad_break can clear it. The id is
  // looked for at the top level, then in the first data entry, and stays empty if neither has one.
  if (response->status == 409) {
    std::string id;
    if (auto body = parse_json(response->body)) {
      if (body->is_object() && body->contains("id") && (*body)["id"].is_string())
        id = (*body)["id"].get<std::string>();
      else
        id = text_at(*body, "/data/0/id");
    }
    co_return Error(CreateSubError{CreateSubError::Kind::conflict, std::move(id)});
  }
  co_return Error(CreateSubError{CreateSubError::Kind::other,
                                 fmt::format("{} {}: {}", response->status, response->reason, capped(response->body))});
}

asio::awaitable<void> delete_subscription(AdsContext ctx, std::string client_id, std::string token,
                                          std::string subscription_id) {
  // A conflict may come without an id, and then there is nothing to ask Twitch to delete.
  if (subscription_id.empty()) co_return;
  auto request = helix::delete_subscription(caller(ctx, client_id, token), subscription_id);
  (void)co_await ctx.auth.http->send(std::move(request));
}

asio::awaitable<void> delete_stale_ad_subscriptions(AdsContext ctx, std::string client_id, std::string token,
                                                    std::string broadcaster_user_id, std::string session_id) {
  auto request = helix::list_subscriptions(caller(ctx, client_id, token), kAdBreakBegin);
  auto response = co_await ctx.auth.http->send(std::move(request));
  // Clean-up is best effort: an unusable list just ends it, and the caller's second create attempt
  // shows whether the conflict is gone.
  if (!response || !response->ok()) co_return;
  auto body = parse_json(response->body);
  if (!body || !body->is_object() || !body->contains("data") || !(*body)["data"].is_array()) co_return;
  for (const auto& sub : (*body)["data"]) {
    if (text_at(sub, "/condition/broadcaster_user_id") != broadcaster_user_id) continue;
    // A subscription on the current session is kept; those of this broadcaster on other sessions
    // are deleted.
    if (text_at(sub, "/transport/session_id") == session_id) continue;
    if (!sub.is_object() || !sub.contains("id") || !sub["id"].is_string()) continue;
    co_await delete_subscription(ctx, client_id, token, sub["id"].get<std::string>());
  }
}

asio::awaitable<Status> subscribe_ad_break(core::App& app, AdsContext ctx, std::string client_id, std::string token,
                                           std::string broadcaster_user_id, std::string session_id) {
  auto created = co_await create_ad_subscription(ctx, client_id, token, broadcaster_user_id, session_id);
  if (!created && created.error().kind == CreateSubError::Kind::other) {
    const std::string& t = created.error().text;
    // Only text is left of the refusal here, so the hint depends on its wording: "403 Forbidden:
    // ..." starts with the status and brings in the permission advice.
    const bool permission = t.find("authorization") != std::string::npos || t.find("403") != std::string::npos;
    const std::string message = fmt::format(
        "Could not subscribe to ad breaks.{} ({})",
        permission ? " Needs channel:read:ads from the broadcaster account — reconnect Twitch (or Authorize streamer "
                     "for ads) in Settings."
                   : "",
        t);
    note_ad_triggers(app, ctx, message, "/settings");
    co_return fail(message);
  }
  if (!created) {
    // In a conflict `text` holds the id. The named subscription goes first, then the sweep catches
    // others, which also covers an empty id. The create is repeated once, not in a loop.
    co_await delete_subscription(ctx, client_id, token, created.error().text);
    co_await delete_stale_ad_subscriptions(ctx, client_id, token, broadcaster_user_id, session_id);
    created = co_await create_ad_subscription(ctx, client_id, token, broadcaster_user_id, session_id);
    if (!created) {
      const std::string message =
          "Could not subscribe to ad breaks after clearing conflict: " + created.error().shown();
      note_ad_triggers(app, ctx, message, "/settings");
      co_return fail(message);
    }
  }
  // Reached after a first success or a successful retry, so the live status replaces any earlier
  // complaint only when the subscription exists.
  note_ad_triggers(app, ctx, "Listening for midroll ad breaks (EventSub + schedule backup).", "/automations");
  co_return Status{};
}

}  // namespace wavelark::twitch::eventsub
