#pragma once
// An in-process fake Twitch on 127.0.0.1 for tests: OAuth, Helix and GQL over HTTPS, EventSub over a
// TLS WebSocket (same port, path /ws) and IRC chat over TLS (its own port), all with a certificate of
// the test CA. Answers default to the captured real ones; every answer is scriptable per test and every
// request is recorded.
//
//   FakeTwitch f;            // uses TestCa::shared() and trusts it (WAVELARK_EXTRA_CA_FILE)
//   f.start();
//   auto tokens = f.issue_tokens("twitchdev");
//   client->send(HttpRequest::get(f.helix_url() + "/users").header(...));
//   f.wait_until([&] { return f.irc_received().size() >= 4; });
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "test_ca.hpp"
#include "twitch/endpoints.hpp"

namespace wavelark::fakes {

using Fields = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;
  std::string path;   // without the query
  std::string query;  // raw, without "?"
  Fields headers;
  std::string body;

  std::string header(std::string_view name) const;          // case-insensitive; "" when absent
  std::map<std::string, std::string> form() const;          // the body as a decoded form
  std::map<std::string, std::string> query_params() const;  // the query, decoded
};

struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  Fields headers;
  std::chrono::milliseconds delay{0};  // answer only after this long
  bool drop = false;                   // close the connection without answering

  static Reply json(int status, std::string body) { return Reply{.status = status, .body = std::move(body)}; }
};

using Handler = std::function<Reply(const RecordedRequest&)>;

struct Account {
  std::string user_id;
  std::string login;
  std::string display_name;
  std::vector<std::string> scopes;
};

struct TokenPair {
  std::string access_token;
  std::string refresh_token;
};

enum class IrcLogin {
  accept,  // answer CAP, NICK (welcome) and JOIN like Twitch
  reject,  // "Login authentication failed" NOTICE, then close
  silent,  // never answer anything
};

class FakeTwitch {
 public:
  // The default account (the captured users answer): id 141981764, login "twitchdev", "TwitchDev",
  // with the bot's scopes.
  static Account default_account();

  explicit FakeTwitch(const TestCa& ca = TestCa::shared(), bool trust_ca = true);
  ~FakeTwitch();
  FakeTwitch(const FakeTwitch&) = delete;
  FakeTwitch& operator=(const FakeTwitch&) = delete;

  void start();  // listens on 127.0.0.1 (ports chosen by the system); throws on failure
  void stop();   // closes every connection; also done by the destructor

  std::uint16_t https_port() const;
  std::uint16_t irc_port() const;
  std::string oauth_url() const;     // https://127.0.0.1:P/oauth2
  std::string helix_url() const;     // https://127.0.0.1:P/helix
  std::string gql_url() const;       // https://127.0.0.1:P/gql
  std::string eventsub_url() const;  // wss://127.0.0.1:P/ws
  std::string irc_address() const;   // 127.0.0.1:Q
  twitch::Endpoints endpoints() const;
  // Sets the WAVELARK_TWITCH_* variables (and the CA) so Endpoints::from_env() points here.
  void export_env() const;

  // Waits until `pred` holds (checked on every change and every 20 ms); false on timeout. The time-out only
  // bounds a test that fails: it is long enough for a machine whose every core is busy with other work.
  bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(30));

  // ---- HTTP (OAuth, Helix, GQL) ----
  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests(const std::string& path) const;
  void clear_requests();
  // Replaces the built-in answer of one method and path ("POST", "/oauth2/token").
  void on(const std::string& method, const std::string& path, Handler handler);
  // A one-shot answer, used before the handler; several queue up in order.
  void push_reply(const std::string& method, const std::string& path, Reply reply);

  // ---- OAuth state ----
  void add_account(Account account);
  TokenPair issue_tokens(const std::string& login);  // valid access token + single-use refresh token
  void expire_access_token(const std::string& token);
  bool access_token_valid(const std::string& token) const;
  // What the device grant answers on each token poll, one entry per poll: "authorization_pending",
  // "slow_down", "ok" (grant) or any other text (a 400 refusal with that message). Once the script is
  // used up every poll is granted. The grant is for `login` (default: the default account).
  void script_device_polls(std::vector<std::string> outcomes, std::string login = "twitchdev");
  // While held, every device poll is answered "authorization_pending" (the viewer has not yet entered the
  // code), whatever the script says; the script goes on once released.
  void hold_device_grants(bool held);
  void set_device_interval(int seconds);  // the `interval` of the device answer (5 by default)
  // The `expires_in` of the device answer (1800 by default). Once that many seconds have passed, a poll
  // with the code is answered 400 "invalid device code", as Twitch does for an expired code.
  void set_device_expires_in(int seconds);
  // Every token of the account revoked at once, as when the streamer disconnects the app in Twitch's
  // settings or changes the password: validate answers 401, a refresh 400 "Invalid refresh token",
  // Helix 401, and a chat login with one of them "Login authentication failed".
  void revoke_account(const std::string& login);
  // The next `count` requests to the path answer as Twitch does when it is down (503 "Service
  // Unavailable") or when the client is over its rate limit (429 with the Ratelimit-* headers).
  void push_outage(const std::string& method, const std::string& path, int status, int count = 1);
  void set_stream_live(const std::string& login, bool live);

  // ---- EventSub ----
  struct EventSubSubscription {
    std::string id, type, broadcaster_user_id, session_id;
  };
  std::vector<EventSubSubscription> eventsub_subscriptions() const;
  int eventsub_connections() const;                       // opened so far
  std::vector<std::string> eventsub_session_ids() const;  // welcome ids, in order of connection
  void set_eventsub_keepalive_seconds(int seconds);       // in the welcome (10 by default)
  // How long a connection may be idle before the fake sends a keepalive frame; zero (the default): the
  // keepalive seconds of the welcome. Lets tests that run Twitch's seconds faster keep a connection alive.
  void set_eventsub_keepalive_interval(std::chrono::milliseconds interval);
  void set_eventsub_keepalives(bool send);  // send keepalive frames when idle (on by default)
  void set_eventsub_welcome(bool send);     // greet new connections (on by default)
  // A server whose socket stays open but whose session delivers nothing: idle connections get WebSocket
  // pings (which the client answers by itself) instead of keepalive messages. Off by default.
  void set_eventsub_pings_only(bool pings_only);
  int eventsub_open_connections() const;        // WebSocket connections open right now
  void eventsub_send(const std::string& text);  // a text frame to the newest connection
  // A channel.ad_break.begin notification (the captured one, with a new message id); returns the frame,
  // so a test can deliver it again.
  std::string eventsub_send_ad_break(const std::string& broadcaster_user_id, int duration_seconds = 60);
  // The same notification, not sent.
  std::string eventsub_ad_break_frame(const std::string& broadcaster_user_id, int duration_seconds = 60);
  // The last notification made, once more, with its message id, to the newest connection (Twitch
  // delivers at least once).
  void eventsub_redeliver();
  // session_reconnect naming `url`, or by default a new URL on this fake that keeps the session. When
  // the client opens that URL, the fake (like Twitch) closes the old connection once the new one is
  // welcomed.
  void eventsub_send_reconnect(const std::string& url = "");
  // A move with `waiting_frame` on the old connection: session_reconnect, then, when the client opens
  // the new URL, `waiting_frame` written on the old connection before the new one's welcome goes out.
  void eventsub_move_session(const std::string& waiting_frame);
  void eventsub_send_revocation();
  // A subscription the fake holds as if made earlier (for instance by a connection that is gone).
  void add_eventsub_subscription(EventSubSubscription subscription);
  // The body of GET /helix/channels/ads (the typed capture by default).
  void set_ads_schedule(std::string body);
  void eventsub_ping();
  int eventsub_pongs() const;            // pongs the clients answered with, so far
  void eventsub_close(int code = 4000);  // close frame on the newest connection
  void eventsub_drop();                  // drop the newest connection without a close frame

  // ---- IRC ----
  // The badges of the bot's own USERSTATE, sent after each JOIN like Twitch does ("" by default;
  // "moderator/1" or "broadcaster/1" give the bot the higher message limit).
  void set_irc_bot_badges(std::string badges);
  void set_irc_login(IrcLogin mode);
  int irc_connections() const;                    // accepted so far
  std::vector<std::string> irc_received() const;  // every line the client sent, without CR LF
  std::size_t irc_received_count() const;         // how many lines that is (cheap)
  // Waits until the client has sent `count` lines in all, waking on the line itself (no polling delay).
  bool wait_irc_received(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  void irc_send(const std::string& line);  // to open connections, a channel's line to those joined (CR LF added)
  // Waits until every line sent so far sits in the client's socket (written and acknowledged): it has
  // reached the application, read or not.
  bool wait_irc_delivered(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  void irc_ping();                                    // "PING :tmi.twitch.tv"
  void irc_reconnect();                               // ":tmi.twitch.tv RECONNECT"
  void irc_close();                                   // close every open connection
  void irc_send_and_close(const std::string& bytes);  // raw bytes (no CR LF added), then close

  // What Twitch does with the bot's own PRIVMSGs: it counts every line against the role's limit (20, or
  // 100 for a moderator or the broadcaster, per window) and refuses, with a NOTICE carrying a msg-id,
  // what it would not show: over the limit (msg_ratelimit), while banned or timed out, a regular user's
  // line in slow, emote-only, followers-only or subscribers-only mode or identical to the one before
  // within 30 s. What it shows is recorded with the time it arrived.
  struct Delivered {
    std::string text;
    std::chrono::steady_clock::time_point at;
  };
  std::vector<Delivered> irc_delivered() const;
  std::vector<std::string> irc_refusals() const;               // the msg-id of every refused line, in order
  void set_irc_rate_window(std::chrono::milliseconds window);  // 30 s by default
  // A ROOMSTATE with one mode change ("slow=30", "emote-only=1", "followers-only=0", "subs-only=1"),
  // kept for the rules above and sent to the channel.
  void irc_room_mode(const std::string& tag);
  // CLEARCHAT of the bot: a timeout of `seconds`, or a ban when none.
  void irc_clear_bot(std::optional<int> seconds);
  void irc_part_bot();             // the server's PART of the bot; a new JOIN puts it back
  void set_irc_cap_nak(bool nak);  // answer the capability request with NAK
  // The next line of the bot is refused with this msg-id (for refusals the fake has no rule for).
  void irc_refuse_next(const std::string& msg_id);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Reads a capture of the shared test data, without its "#" comment lines.
std::string load_testdata(const std::string& name);

}  // namespace wavelark::fakes
