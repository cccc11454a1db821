#include "twitch/auth.hpp"
#include "twitch/helix.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "common/json/json_read.hpp"
#include "net/url.hpp"

namespace wavelark::twitch {

namespace asio = boost::asio;

std::string gql_client_id_setting() {
  if (const char* env = std::getenv("WAVELARK_TWITCH_GQL_CLIENT_ID"); env && *env) return env;
  return "kimne78kx3ncx6brgo4mv6wki5h1ko";
}

}  // namespace wavelark::twitch

namespace wavelark::twitch::auth {

namespace jr = json_read;

// How Twitch's answers read: keys not listed are skipped; a missing required key or a value of the wrong
// type is a decoding failure. The reader quotes a value only when its type is wrong, and tokens are read
// as texts, so a decoding error never quotes a token.
const jr::Schema<TokenResponse>& json_schema(std::type_identity<TokenResponse>) {
  static const jr::Schema<TokenResponse> schema{"TokenResponse",
                                                TokenResponse{},
                                                {jr::field<&TokenResponse::access_token>("access_token"),
                                                 jr::field<&TokenResponse::refresh_token>("refresh_token")}};
  return schema;
}

const jr::Schema<TokenInfo>& json_schema(std::type_identity<TokenInfo>) {
  static const jr::Schema<TokenInfo> schema{
      "Validate",
      TokenInfo{},
      {jr::field<&TokenInfo::user_id>("user_id"), jr::field<&TokenInfo::login>("login"),
       jr::field<&TokenInfo::scopes>("scopes", jr::defaulted)}};
  return schema;
}

const jr::Schema<DeviceStart>& json_schema(std::type_identity<DeviceStart>) {
  static const jr::Schema<DeviceStart> schema{
      "DeviceStart",
      DeviceStart{},
      {jr::field<&DeviceStart::device_code>("device_code"), jr::field<&DeviceStart::expires_in>("expires_in"),
       jr::field<&DeviceStart::interval>("interval"), jr::field<&DeviceStart::user_code>("user_code"),
       jr::field<&DeviceStart::verification_uri>("verification_uri")}};
  return schema;
}

namespace {

struct HelixUser {
  std::string id;
  std::string login;
  std::string display_name;
};
struct UsersResponse {
  std::vector<HelixUser> data;
};

const jr::Schema<HelixUser>& json_schema(std::type_identity<HelixUser>) {
  static const jr::Schema<HelixUser> schema{"HelixUser",
                                            HelixUser{},
                                            {jr::field<&HelixUser::id>("id"), jr::field<&HelixUser::login>("login"),
                                             jr::field<&HelixUser::display_name>("display_name")}};
  return schema;
}

const jr::Schema<UsersResponse>& json_schema(std::type_identity<UsersResponse>) {
  static const jr::Schema<UsersResponse> schema{
      "UsersResponse", UsersResponse{}, {jr::field<&UsersResponse::data>("data")}};
  return schema;
}

// Twitch's error answers are {"status":…,"message":"…"}: the message is what a person can read; any other
// body is passed on as it came.
std::string twitch_message(const std::string& body) {
  auto j = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (j.is_object()) {
    auto it = j.find("message");
    if (it != j.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) return it->get<std::string>();
  }
  return body;
}

std::string lower_ascii(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

bool is_invalid_client(const std::string& message) {
  const std::string lower = lower_ascii(message);
  return lower == "invalid client" || lower == "invalid client id" || lower == "invalid_client";
}

// Answers that say "not now" rather than "no": Twitch overloaded, down, or asking the client to slow down.
bool is_passing_status(unsigned status) { return status >= 500 || status == 429 || status == 408; }

asio::awaitable<void> sleep_for(const AuthContext& ctx, std::chrono::seconds d) {
  if (ctx.sleep) {
    co_await ctx.sleep(d);
    co_return;
  }
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

// The keychain's token entries are one per user session of the desktop, not one per App: so is their lock.
std::mutex& entries_lock() {
  static std::mutex mu;
  return mu;
}

Status store_pair(platform::SecretStore& secrets, std::string_view access_account, std::string_view refresh_account,
                  const TokenResponse& tokens) {
  if (auto w = secrets.write(access_account, tokens.access_token); !w) return w;
  if (!tokens.refresh_token) return {};
  return secrets.write(refresh_account, *tokens.refresh_token);
}

// The refresh half of load_access_token, run by one caller at a time through the refresh gate.
asio::awaitable<Result<std::string>> refresh_bot_token(AuthContext ctx, std::string client_id, std::string stale) {
  // Another caller may have refreshed between our validation and our turn at the gate: its token is
  // the one to use, and our refresh token has already been spent.
  auto current = ctx.secrets->read(kAccessTokenAccount);
  // A keychain that cannot answer says so: the tokens may well be stored behind its lock.
  if (!current) co_return fail(current.error());
  if (!*current) co_return fail(std::string(kNotLoggedIn));
  if (**current != stale) co_return std::move(**current);

  // A refresh token the keychain will not hand out is as good as none: the user has to sign in again.
  auto stored_refresh = ctx.secrets->read(kRefreshTokenAccount);
  if (!stored_refresh || !*stored_refresh) co_return fail(std::string(kSessionExpired));
  auto renewed = co_await refresh_token(ctx, client_id, std::move(**stored_refresh));
  auto& gate = *ctx.bot_refresh;
  if (!renewed) {
    switch (token_failure(renewed.error())) {
      case TokenFailure::session_ended:
        // Twitch asks apps to drop every session of a revoked token: the dead pair goes (unless a new
        // sign-in replaced it meanwhile), and the gate tells every caller and its listener.
        remove_tokens_if(*ctx.secrets, TokenPair::bot, stale);
        gate.hold(stale, std::string(kSessionEnded), std::nullopt);
        break;
      case TokenFailure::passing:
        gate.hold(stale, renewed.error(), steady_now(ctx) + renew_backoff(gate.passing_failures() + 1));
        break;
      default:
        break;
    }
    co_return fail(renewed.error());
  }
  gate.release();
  auto in_use = store_refreshed_tokens(*ctx.secrets, TokenPair::bot, stale, *renewed);
  if (!in_use) co_return fail(in_use.error());
  if (!*in_use) co_return fail(std::string(kNotLoggedIn));
  co_return std::move(**in_use);
}

}  // namespace

asio::awaitable<Result<std::string>> load_access_token(AuthContext ctx, std::string client_id) {
  // No token to offer Twitch, so no request is made. A keychain that is missing, locked or silent says
  // so itself: "not logged in" would send the person to a sign-in that cannot be stored either.
  auto stored = ctx.secrets->read(kAccessTokenAccount);
  if (!stored) co_return fail(stored.error());
  if (!*stored) co_return fail(std::string(kNotLoggedIn));
  std::string token = std::move(**stored);
  auto gate = ctx.bot_refresh;
  // A token whose renewal failed a moment ago is not offered again: Twitch is not asked until the hold
  // ends, and never again for a revoked one.
  if (gate)
    if (auto held = gate->held(token, steady_now(ctx))) co_return fail(std::move(*held));
  if (co_await validate_token(ctx, token)) co_return token;
  if (!gate) co_return fail("cannot refresh the Twitch session: no refresh gate was given");

  RefreshGate::Work work = [ctx, client_id, token] { return refresh_bot_token(ctx, client_id, token); };
  co_return co_await gate->run(std::move(work));
}

std::chrono::steady_clock::time_point steady_now(const AuthContext& ctx) {
  return ctx.now ? ctx.now() : std::chrono::steady_clock::now();
}

void remove_tokens_if(platform::SecretStore& secrets, TokenPair pair, std::string_view dead) {
  const bool bot = pair == TokenPair::bot;
  std::lock_guard lock(entries_lock());
  auto current = secrets.read(bot ? kAccessTokenAccount : kAdsAccessTokenAccount);
  if (!current || !*current || **current != dead) return;
  (void)secrets.remove(bot ? kAccessTokenAccount : kAdsAccessTokenAccount);
  (void)secrets.remove(bot ? kRefreshTokenAccount : kAdsRefreshTokenAccount);
}

std::string renew_delayed_text(std::string_view why) {
  return fmt::format("{} ({}); Wavelark tries again by itself.", kRenewDelayed, why);
}

TokenFailure token_failure(std::string_view error) {
  if (error == kSessionEnded) return TokenFailure::session_ended;
  if (error == kNotLoggedIn || error == kSessionExpired || error == kRefreshRefused)
    return TokenFailure::sign_in_needed;
  if (error.starts_with(kRenewDelayed)) return TokenFailure::passing;
  return TokenFailure::other;
}

std::chrono::seconds renew_backoff(unsigned failures) {
  std::chrono::seconds wait{5};
  for (unsigned i = 1; i < failures && wait < std::chrono::seconds(60); ++i) wait *= 2;
  return std::min(wait, std::chrono::seconds(60));
}

asio::awaitable<Result<TokenInfo>> token_info(AuthContext ctx, std::string access_token) {
  auto request = net::HttpRequest::get(ctx.endpoints.oauth_url + "/validate");
  request.header("Authorization", "OAuth " + access_token);
  auto response = co_await ctx.http->send(std::move(request));
  if (!response) co_return fail(response.error());
  if (!response->ok()) co_return fail(std::string(kSessionInvalid));
  co_return jr::read_text<TokenInfo>(response->body);
}

asio::awaitable<bool> validate_token(AuthContext ctx, std::string access_token) {
  auto info = co_await token_info(std::move(ctx), std::move(access_token));
  co_return info.has_value();
}

asio::awaitable<Result<TokenResponse>> refresh_token(AuthContext ctx, std::string client_id,
                                                     std::string refresh_token) {
  auto request = net::HttpRequest::post_form(
      ctx.endpoints.oauth_url + "/token",
      {{"client_id", client_id}, {"grant_type", "refresh_token"}, {"refresh_token", refresh_token}});
  auto response = co_await ctx.http->send(std::move(request));
  if (!response) co_return fail(renew_delayed_text(response.error()));
  if (response->ok()) co_return jr::read_text<TokenResponse>(response->body);
  if (is_passing_status(response->status))
    co_return fail(renew_delayed_text(fmt::format("Twitch answered {}", response->status)));
  if (lower_ascii(twitch_message(response->body)) == "invalid refresh token")
    co_return fail(std::string(kSessionEnded));
  co_return fail(std::string(kRefreshRefused));
}

asio::awaitable<Result<TwitchUser>> fetch_user(AuthContext ctx, std::string client_id, std::string access_token) {
  auto request = helix::users({ctx.endpoints.helix_url, client_id, access_token});
  auto response = co_await ctx.http->send(std::move(request));
  if (!response) co_return fail(response.error());
  if (!response->ok()) co_return fail(std::string(kUserFetchFailed));
  auto users = jr::read_text<UsersResponse>(response->body);
  if (!users) co_return fail(users.error());
  if (users->data.empty()) co_return fail(std::string(kNoUserReturned));
  auto& first = users->data.front();
  co_return TwitchUser{std::move(first.id), std::move(first.login), std::move(first.display_name)};
}

Status store_tokens(platform::SecretStore& secrets, const TokenResponse& tokens) {
  std::lock_guard lock(entries_lock());
  return store_pair(secrets, kAccessTokenAccount, kRefreshTokenAccount, tokens);
}

Status store_ads_tokens(platform::SecretStore& secrets, const TokenResponse& tokens) {
  std::lock_guard lock(entries_lock());
  return store_pair(secrets, kAdsAccessTokenAccount, kAdsRefreshTokenAccount, tokens);
}

Result<std::optional<std::string>> store_refreshed_tokens(platform::SecretStore& secrets, TokenPair pair,
                                                          std::string_view refreshed_from,
                                                          const TokenResponse& tokens) {
  const bool bot = pair == TokenPair::bot;
  const auto access_account = bot ? kAccessTokenAccount : kAdsAccessTokenAccount;
  std::lock_guard lock(entries_lock());
  auto current = secrets.read(access_account);
  if (!current) return fail(current.error());
  if (!*current) return std::optional<std::string>();
  if (**current != refreshed_from) return std::optional<std::string>(std::move(**current));
  if (auto s = store_pair(secrets, access_account, bot ? kRefreshTokenAccount : kAdsRefreshTokenAccount, tokens); !s)
    return fail(s.error());
  return std::optional<std::string>(tokens.access_token);
}

Status clear_tokens(platform::SecretStore& secrets) {
  std::lock_guard lock(entries_lock());
  Status first_failure;
  for (auto account : {kAccessTokenAccount, kRefreshTokenAccount, kAdsAccessTokenAccount, kAdsRefreshTokenAccount}) {
    auto removed = secrets.remove(account);
    if (!removed && first_failure) first_failure = removed;
  }
  return first_failure;
}

bool has_ads_tokens(platform::SecretStore& secrets) {
  auto stored = ads_tokens_stored(secrets);
  return stored && *stored;
}

Result<bool> ads_tokens_stored(platform::SecretStore& secrets) {
  auto stored = secrets.read(kAdsAccessTokenAccount);
  if (!stored) return fail(stored.error());
  return *stored && !(*stored)->empty();
}

asio::awaitable<Result<DeviceStart>> request_device_code(AuthContext ctx, std::string client_id,
                                                         std::vector<std::string> scopes) {
  std::string joined;
  for (std::size_t i = 0; i < scopes.size(); ++i) {
    if (i) joined += ' ';
    joined += scopes[i];
  }
  auto request =
      net::HttpRequest::post_form(ctx.endpoints.oauth_url + "/device", {{"client_id", client_id}, {"scopes", joined}});
  auto response = co_await ctx.http->send(std::move(request));
  if (!response) co_return fail(std::string(kUnreachable) + response.error());
  if (!response->ok()) {
    const std::string message = twitch_message(response->body);
    if (is_invalid_client(message)) co_return fail(std::string(kClientIdRefused));
    co_return fail(fmt::format("Device code request failed: {}", message));
  }
  auto start = jr::read_text<DeviceStart>(response->body);
  if (!start) co_return start;
  // The user is sent to this page to enter the code; it must be Twitch's page over TLS, never plain text
  // or a script address.
  if (auto page = net::parse_secure_url(start->verification_uri); !page || page->scheme != "https")
    co_return fail("Device code request failed: the verification address is not an https:// address");
  co_return start;
}

asio::awaitable<Result<TokenResponse>> poll_device_token(AuthContext ctx, std::string client_id,
                                                         std::string device_code, std::uint64_t interval_secs,
                                                         std::uint64_t expires_in_secs,
                                                         std::function<bool()> cancelled) {
  // Bounded so a nonsensical interval cannot overflow the timer.
  constexpr std::uint64_t kMaxWait = 24 * 3600;
  std::uint64_t wait = std::clamp<std::uint64_t>(interval_secs, 1, kMaxWait);
  // The code's life is counted in the waits between polls, so an injected sleep counts it too. A code
  // that has expired is not presented again: the streamer is told at the moment it expires.
  // A device code without a stated life still ends: a server that answers "authorization_pending" forever
  // must not keep the sign-in polling for good.
  constexpr std::uint64_t kDeviceCodeLife = 1800;
  std::uint64_t left = expires_in_secs > 0 ? expires_in_secs : kDeviceCodeLife;
  auto is_cancelled = [&] { return cancelled && cancelled(); };
  const net::Fields form = {{"client_id", client_id},
                            {"device_code", device_code},
                            {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"}};
  for (;;) {
    const std::uint64_t step = std::min(wait, left);
    co_await sleep_for(ctx, std::chrono::seconds(step));
    if (is_cancelled()) co_return fail(std::string(kSignInCancelled));
    left -= step;
    if (left == 0) co_return fail(std::string(kSignInExpired));
    auto response = co_await ctx.http->send(net::HttpRequest::post_form(ctx.endpoints.oauth_url + "/token", form));
    // A grant that arrives after a cancel is dropped: the streamer said no to this sign-in.
    if (is_cancelled()) co_return fail(std::string(kSignInCancelled));
    // Twitch unreachable or busy for a moment: the code is still good, so the next interval tries again.
    if (!response || is_passing_status(response->status)) continue;
    if (response->ok()) co_return jr::read_text<TokenResponse>(response->body);
    if (response->body.find("authorization_pending") != std::string::npos) continue;
    if (response->body.find("slow_down") != std::string::npos) {
      wait = std::min(wait + 5, kMaxWait);
      continue;
    }
    const std::string message = twitch_message(response->body);
    if (is_invalid_client(message)) co_return fail(std::string(kClientIdRefused));
    if (message == "access_denied") co_return fail(std::string(kSignInDeclined));
    if (message == "expired_token") co_return fail(std::string(kSignInExpired));
    if (lower_ascii(message) == "invalid device code") co_return fail(std::string(kSignInCodeInvalid));
    co_return fail(fmt::format("Authorization failed: {}", message));
  }
}

}  // namespace wavelark::twitch::auth
