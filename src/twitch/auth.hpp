#pragma once
// Twitch OAuth for a public client: the keychain entries of the bot account and of the streamer's ad
// authorisation, token validation and refresh, the signed-in user, and the device-code requests.
// Network operations are coroutines; keychain operations are plain calls. Every failure is one text,
// and no text ever quotes a token or a device code.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "db/views.hpp"
#include "platform/secret_store.hpp"
#include "twitch/auth_context.hpp"

namespace wavelark::twitch {

// A Twitch account as the front end sees it; models::to_json writes it.
using models::TwitchUser;

}  // namespace wavelark::twitch

namespace wavelark::twitch::auth {

inline constexpr std::string_view kAccessTokenAccount = "twitch_access_token";
inline constexpr std::string_view kRefreshTokenAccount = "twitch_refresh_token";
inline constexpr std::string_view kAdsAccessTokenAccount = "twitch_ads_access_token";
inline constexpr std::string_view kAdsRefreshTokenAccount = "twitch_ads_refresh_token";

inline constexpr std::string_view kNotLoggedIn = "Not logged in. Connect your Twitch account first.";
inline constexpr std::string_view kSessionExpired = "Session expired. Please connect Twitch again.";
inline constexpr std::string_view kRefreshRefused = "Could not refresh Twitch session. Please reconnect.";
inline constexpr std::string_view kSessionInvalid = "Twitch session invalid.";
inline constexpr std::string_view kUserFetchFailed = "Failed to fetch Twitch user.";
inline constexpr std::string_view kNoUserReturned = "No Twitch user returned.";
inline constexpr std::string_view kClientIdRefused =
    "Twitch refused this Client ID. Check it in the Twitch developer console.";
inline constexpr std::string_view kSignInDeclined = "The sign-in was declined on Twitch. Start it again to connect.";
inline constexpr std::string_view kSignInExpired = "The sign-in code expired. Start the sign-in again.";
inline constexpr std::string_view kSignInCodeInvalid =
    "Twitch no longer knows this sign-in code (it expired or was used already). Start the sign-in again.";
// A sign-in the streamer cancelled; never shown (the task then reports nothing).
inline constexpr std::string_view kSignInCancelled = "The sign-in was cancelled.";
// Put before the transport's reason when Twitch cannot be reached during a sign-in.
inline constexpr std::string_view kUnreachable = "Could not reach Twitch: ";
// Twitch refused the refresh token for good (revoked: the app was disconnected on Twitch, the password
// changed, or the token was spent): the bot account must be connected again.
inline constexpr std::string_view kSessionEnded = "Your Twitch session has ended — connect with Twitch again";
// The start of every text of a renewal that failed only for now (Twitch busy, rate-limited or unreachable).
inline constexpr std::string_view kRenewDelayed = "Twitch could not renew the session just now";

// "Twitch could not renew the session just now (why); Wavelark tries again by itself."
std::string renew_delayed_text(std::string_view why);

// What a failed bot token load means for whoever wanted the token.
enum class TokenFailure {
  session_ended,   // kSessionEnded: stop everything that uses the token; the tokens are gone
  sign_in_needed,  // no usable tokens or a refusal that is not a revocation: stop, keep what is stored
  passing,         // Twitch is busy or unreachable: keep the session, try again later
  other,           // anything else (the keychain, an unreadable answer)
};
TokenFailure token_failure(std::string_view error);

// The token endpoint's answer (refresh grant and device-code grant).
struct TokenResponse {
  std::string access_token;
  std::optional<std::string> refresh_token;
};

// Whose token it is and what it may do.
struct TokenInfo {
  std::string user_id;
  std::string login;
  std::vector<std::string> scopes;
};

// The device endpoint's answer.
struct DeviceStart {
  std::string device_code;  // never shown, logged or written to JSON
  std::uint64_t expires_in = 0;
  std::uint64_t interval = 0;
  std::string user_code;
  std::string verification_uri;
};

// A valid bot access token: the stored one when Twitch accepts it, else a refreshed one (stored again).
// Refreshes that coincide share one request. An access entry the keychain lacks or will not hand out
// gives kNotLoggedIn; such a refresh entry (when the token is no longer valid) gives kSessionExpired.
// The refresh gate remembers the outcome for every caller: a revoked refresh token removes the bot's
// two entries and gives kSessionEnded (the gate's hold listener hears it once); a passing failure holds
// every further try off for 5 s, doubling up to 60 s, during which the stored token gives that failure's
// text at once, with no request.
boost::asio::awaitable<Result<std::string>> load_access_token(AuthContext ctx, std::string client_id);

// The hold-off after the n-th passing renewal failure in a row (n from 1): 5 s, doubling, at most 60 s.
std::chrono::seconds renew_backoff(unsigned failures);

boost::asio::awaitable<Result<TokenInfo>> token_info(AuthContext ctx, std::string access_token);
// True when token_info succeeds; a refused token, a network failure and a malformed answer are all false.
boost::asio::awaitable<bool> validate_token(AuthContext ctx, std::string access_token);
// Twitch's 400 "Invalid refresh token" gives kSessionEnded; a 5xx, a 429 or a transport failure a
// renew_delayed_text; any other refusal kRefreshRefused.
boost::asio::awaitable<Result<TokenResponse>> refresh_token(AuthContext ctx, std::string client_id,
                                                            std::string refresh_token);
// The owner of the token (the first user of Helix's answer).
boost::asio::awaitable<Result<TwitchUser>> fetch_user(AuthContext ctx, std::string client_id, std::string access_token);

// Every write of the token entries below (a sign-in's store, a sign-out's clear, a refresh's store) runs
// under one lock, so that each reads and writes the entries as one step.

// Write the access token, then the refresh token when Twitch sent one (else the stored one stays).
Status store_tokens(platform::SecretStore& secrets, const TokenResponse& tokens);
Status store_ads_tokens(platform::SecretStore& secrets, const TokenResponse& tokens);
// Deletes all four entries, trying each even after a failure. A missing entry is fine; the first other
// failure is reported.
Status clear_tokens(platform::SecretStore& secrets);

// The bot's pair of entries or the streamer's ad pair.
enum class TokenPair { bot, ads };
// Stores a refresh's answer only while the keychain still holds `refreshed_from` as the pair's access
// token: a sign-out or a new sign-in that happened while the refresh was on its way is not undone. The
// answer is the access token in use afterwards: the refreshed one, or the one a sign-in stored meanwhile;
// none after a sign-out.
Result<std::optional<std::string>> store_refreshed_tokens(platform::SecretStore& secrets, TokenPair pair,
                                                          std::string_view refreshed_from, const TokenResponse& tokens);
// Removes the pair's two entries while its access entry still holds `dead` (a revoked token; a sign-in
// that stored a new one meanwhile is kept).
void remove_tokens_if(platform::SecretStore& secrets, TokenPair pair, std::string_view dead);
// The context's steady clock (AuthContext::now, else std::chrono::steady_clock).
std::chrono::steady_clock::time_point steady_now(const AuthContext& ctx);
// The ad access entry can be read and is not empty.
bool has_ads_tokens(platform::SecretStore& secrets);
// The same, or the keychain's own error text when it cannot tell (locked, dismissed, missing, silent).
Result<bool> ads_tokens_stored(platform::SecretStore& secrets);

boost::asio::awaitable<Result<DeviceStart>> request_device_code(AuthContext ctx, std::string client_id,
                                                                std::vector<std::string> scopes);
// Polls the token endpoint every `interval_secs` (at least 1) until Twitch grants or refuses, the code
// expires or `cancelled` says so. "authorization_pending" polls on, "slow_down" adds five seconds to every
// later wait; a transport failure, a 5xx or a 429 is tried again at the interval. After `expires_in_secs`
// of waiting (0, an answer that gave none: Twitch's own 30 minutes) no further poll is made: kSignInExpired.
// `cancelled` is asked after every wait and before a grant is handed back: kSignInCancelled.
boost::asio::awaitable<Result<TokenResponse>> poll_device_token(AuthContext ctx, std::string client_id,
                                                                std::string device_code, std::uint64_t interval_secs,
                                                                std::uint64_t expires_in_secs = 0,
                                                                std::function<bool()> cancelled = {});

}  // namespace wavelark::twitch::auth
