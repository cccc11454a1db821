// The fake's behaviour: OAuth, Helix and GQL answers, its state and the test-facing controls.
#include <boost/asio/post.hpp>
#include <cstdlib>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "fake_internal.hpp"

namespace wavelark::fakes {

using json = nlohmann::ordered_json;

namespace {

// Logins are map keys in lower case throughout the fake, so each lookup by login passes through
// here first. The inner cast to unsigned char is needed because std::tolower is undefined for
// negative char values, which UTF-8 bytes can be.
std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Compact output on one line. The replace handler turns invalid UTF-8 into U+FFFD where the
// default would throw, which matters because answers can echo text taken from a request.
std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// Reads and parses the file afresh on each call, so callers may edit the result freely. Throws if
// the file is missing or is not valid JSON.
json testdata_json(const std::string& name) { return json::parse(load_testdata(name)); }

// An empty `error` leaves that key out altogether, which is how the OAuth handlers get a body of
// just status and message, while the Helix ones pass a reason phrase. The keys keep this order
// because json is ordered_json.
Reply error_reply(int status, const std::string& error, const std::string& message) {
  json j;
  if (!error.empty()) j["error"] = error;
  j["status"] = status;
  j["message"] = message;
  return Reply::json(status, dump(j));
}

// Stream extraction skips runs of whitespace, so " chat:read  chat:edit " gives two entries and an
// empty string gives none.
std::vector<std::string> split_blanks(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// UTC in whole seconds, such as 2021-03-10T15:04:21Z: 20 characters plus the terminator, well
// within the buffer.
std::string now_rfc3339() {
  std::time_t t = std::time(nullptr);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
  return buf;
}

}  // namespace

// Drops lines whose first character is '#', so JSON files can carry comments that the parser would
// reject. A '#' after leading blanks is kept, as are empty lines.
std::string load_testdata(const std::string& name) {
  std::ifstream in(std::string(WAVELARK_TESTDATA_DIR) + "/twitch/" + name);
  if (!in) throw std::runtime_error("fake Twitch: missing test data " + name);
  std::string out, line;
  while (std::getline(in, line))
    if (line.empty() || line[0] != '#') out += line + "\n";
  return out;
}

// Splits on '&' and on the first '=' before decoding, so an escaped separator stays inside its
// value: "a=1&b=x%26y" gives a → "1" and b → "x&y". A key without '=' gets an empty value, and
// when a key is repeated the last one wins.
std::map<std::string, std::string> decode_form(std::string_view text) {
  std::map<std::string, std::string> out;
  auto decode = [](std::string_view s) {
    std::string r;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '+') {
        r.push_back(' ');
      } else if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
                 std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
        // For "%2F" the two digits give 47, which is '/'. Skipping two here plus the loop's own
        // step passes the whole escape. A '%' without two hex digits after it falls to the next
        // branch and is kept as it stands.
        r.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
        i += 2;
      } else {
        r.push_back(s[i]);
      }
    }
    return r;
  };
  while (!text.empty()) {
    auto amp = text.find('&');
    std::string_view pair = text.substr(0, amp);
    auto eq = pair.find('=');
    out[decode(pair.substr(0, eq))] = eq == std::string_view::npos ? "" : decode(pair.substr(eq + 1));
    // Without this exit the last pair would loop on, since npos + 1 wraps to 0 and nothing would
    // be removed.
    if (amp == std::string_view::npos) break;
    text.remove_prefix(amp + 1);
  }
  return out;
}

// Names match without regard to case and the first match wins. A missing header and one with an
// empty value both come back as an empty string.
std::string RecordedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (lower(k) == lower(name)) return v;
  return {};
}
std::map<std::string, std::string> RecordedRequest::form() const { return decode_form(body); }
std::map<std::string, std::string> RecordedRequest::query_params() const { return decode_form(query); }

// The caller must hold `mu`, because the counter is shared by tokens, device codes, messages and
// subscriptions. The counter alone makes ids unique; the 'x' keeps it apart from the random tail,
// so 1x23 and 12x3 stay different.
std::string FakeTwitch::Impl::next_id(const std::string& prefix) {
  return prefix + std::to_string(++counter) + "x" + std::to_string(std::rand() % 100000);
}

// Takes `mu` itself, so it must not be called with the lock held. It only makes the id: a
// subscription can name the session once on_eventsub_open has added it to `session_ids`.
std::string FakeTwitch::Impl::new_session_id() {
  std::lock_guard lock(mu);
  return next_id("fake-session-");
}

// Registers the session and builds its welcome frame under one lock, so a client that has read the
// frame can subscribe at once without meeting an unknown session.
std::string FakeTwitch::Impl::on_eventsub_open(const std::string& session_id) {
  json frame = testdata_json("eventsub-session-welcome.json");
  std::lock_guard lock(mu);
  ++ws_count;
  session_ids.push_back(session_id);
  frame["metadata"]["message_id"] = next_id("msg-");
  frame["metadata"]["message_timestamp"] = now_rfc3339();
  frame["payload"]["session"]["id"] = session_id;
  frame["payload"]["session"]["connected_at"] = now_rfc3339();
  frame["payload"]["session"]["keepalive_timeout_seconds"] = keepalive_seconds;
  changed();
  return dump(frame);
}

// ---- HTTP answers ----

Reply FakeTwitch::Impl::answer(const RecordedRequest& req) {
  std::unique_lock lock(mu);
  requests.push_back(req);
  changed();
  auto key = std::make_pair(req.method, req.path);
  // A queue that has run dry stays in the map, so finding the key is not enough. Testing for
  // emptiness lets the route fall back to its handler once the scripted replies are used up.
  if (auto it = replies.find(key); it != replies.end() && !it->second.empty()) {
    Reply r = std::move(it->second.front());
    it->second.pop_front();
    return r;
  }
  if (auto it = handlers.find(key); it != handlers.end()) {
    // The handler is copied and the lock released before the call. The built-in handlers lock `mu`
    // again and would deadlock otherwise, and the copy stays valid if on() replaces the entry
    // meanwhile.
    Handler h = it->second;
    lock.unlock();
    return h(req);
  }
  return error_reply(404, "Not Found", "no such route in the fake Twitch: " + req.method + " " + req.path);
}

namespace {

// The built-in answers, installed by the constructor. They hold `mu` through `impl.mu`.
void install_defaults(FakeTwitch::Impl& impl) {
  auto& h = impl.handlers;

  h[{"POST", "/oauth2/device"}] = [&impl](const RecordedRequest& req) {
    auto form = req.form();
    if (form["client_id"].empty()) return error_reply(400, "", "missing client_id");
    json j = testdata_json("oauth-device-code.json");
    std::lock_guard lock(impl.mu);
    std::string code = impl.next_id("fake-device-");
    // The scopes asked for here are kept with the code and become the account's scopes when the
    // grant succeeds. Expiry runs on the steady clock, so a change of the system time does not
    // move it.
    impl.devices[code] = {form["client_id"], split_blanks(form["scopes"]),
                          std::chrono::steady_clock::now() + std::chrono::seconds(impl.device_expires_in)};
    j["device_code"] = code;
    // The interval is only reported to the client; the token handler does not measure how fast it
    // polls.
    j["interval"] = impl.device_interval;
    j["expires_in"] = impl.device_expires_in;
    return Reply::json(200, dump(j));
  };

  h[{"POST", "/oauth2/token"}] = [&impl](const RecordedRequest& req) {
    auto form = req.form();
    std::lock_guard lock(impl.mu);
    // Makes and registers a new token pair for a login. It relies on the lock taken just above,
    // since it calls next_id and writes both token maps. Each map leads from a token to a
    // lower-case login, not to an account, so later changes to the account show at once.
    auto grant = [&](const std::string& login, const std::vector<std::string>& scopes) {
      json j = testdata_json("oauth-token-response.json");
      std::string at = impl.next_id("fakeaccess");
      std::string rt = impl.next_id("fakerefresh");
      impl.access[at] = login;
      impl.refresh[rt] = login;
      j["access_token"] = at;
      j["refresh_token"] = rt;
      j["scope"] = scopes;
      return Reply::json(200, dump(j));
    };
    const std::string type = form["grant_type"];
    if (type == "urn:ietf:params:oauth:grant-type:device_code") {
      auto dev = impl.devices.find(form["device_code"]);
      if (dev == impl.devices.end() || dev->second.client_id != form["client_id"])
        return error_reply(400, "", "invalid device code");
      if (std::chrono::steady_clock::now() >= dev->second.expires) {
        // Erasing the expired code makes later polls fail the lookup above with the same message.
        impl.devices.erase(dev);
        return error_reply(400, "", "invalid device code");
      }
      std::string outcome = "ok";
      // Holding comes before the script and does not consume it, so the scripted outcomes are
      // still all there when the hold is lifted.
      if (impl.device_held) {
        outcome = "authorization_pending";
      } else if (!impl.device_script.empty()) {
        // One outcome is used per poll. With a script of "authorization_pending" then "ok", the
        // first poll gets a 400 and the second gets tokens; an empty script grants on the first
        // poll.
        outcome = impl.device_script.front();
        impl.device_script.pop_front();
      }
      // Any outcome other than "ok" is sent word for word as the message. The device code stays
      // registered, so the client can poll again with it.
      if (outcome != "ok") return error_reply(400, "", outcome);
      // The scopes are copied out first because erasing the entry invalidates `dev`. The erase
      // makes a device code good for one grant only.
      auto scopes = dev->second.scopes;
      impl.devices.erase(dev);
      auto acc = impl.accounts.find(impl.device_login);
      // Validation, refresh and Helix checks read scopes from the account, so the granted set has
      // to replace the old one there. It thereby applies to tokens issued earlier for the same
      // login too.
      if (acc != impl.accounts.end()) acc->second.scopes = scopes;
      return grant(impl.device_login, scopes);
    }
    if (type == "refresh_token") {
      auto it = impl.refresh.find(form["refresh_token"]);
      if (form["client_id"].empty() || it == impl.refresh.end())
        return error_reply(400, "Bad Request", "Invalid refresh token");
      // Refresh tokens work once: the login is copied, the old token erased and a new pair
      // granted. The previous access token is left alone and stays valid until it is expired or
      // revoked.
      std::string login = it->second;
      impl.refresh.erase(it);
      auto acc = impl.accounts.find(login);
      return grant(login, acc == impl.accounts.end() ? std::vector<std::string>{} : acc->second.scopes);
    }
    return error_reply(400, "", "unsupported grant type");
  };

  h[{"GET", "/oauth2/validate"}] = [&impl](const RecordedRequest& req) {
    std::string auth = req.header("Authorization");
    std::lock_guard lock(impl.mu);
    // Comparing rfind at position 0 tests for the prefix, and 6 is the length of "OAuth " with its
    // blank. This endpoint does not accept the "Bearer " form that Helix uses.
    auto it = auth.rfind("OAuth ", 0) == 0 ? impl.access.find(auth.substr(6)) : impl.access.end();
    if (it == impl.access.end()) return error_reply(401, "", "invalid access token");
    const Account& acc = impl.accounts.at(it->second);
    json j = testdata_json("oauth-validate.json");
    j["login"] = acc.login;
    j["scopes"] = acc.scopes;
    j["user_id"] = acc.user_id;
    return Reply::json(200, dump(j));
  };

  // Helix: a known bearer token and a Client-Id, as Twitch demands.
  auto helix_owner = [&impl](const RecordedRequest& req) -> std::optional<Account> {
    std::string auth = req.header("Authorization");
    if (req.header("Client-Id").empty() || auth.rfind("Bearer ", 0) != 0) return std::nullopt;
    auto it = impl.access.find(auth.substr(7));
    if (it == impl.access.end()) return std::nullopt;
    return impl.accounts.at(it->second);
  };
  auto unauthorized = [] { return error_reply(401, "Unauthorized", "Invalid OAuth token"); };

  h[{"GET", "/helix/users"}] = [&impl, helix_owner, unauthorized](const RecordedRequest& req) {
    std::lock_guard lock(impl.mu);
    auto owner = helix_owner(req);
    if (!owner) return unauthorized();
    json j = testdata_json("helix-users.json");
    json user = j["data"][0];
    // Without a login parameter the answer describes the token's owner; with one it describes that
    // account.
    Account who = *owner;
    auto q = req.query_params();
    if (!q["login"].empty()) {
      auto it = impl.accounts.find(lower(q["login"]));
      // An unknown login is not an error: the status stays 200 and the list is empty.
      if (it == impl.accounts.end()) return Reply::json(200, R"({"data":[]})");
      who = it->second;
    }
    user["id"] = who.user_id;
    user["login"] = who.login;
    user["display_name"] = who.display_name;
    j["data"] = json::array({user});
    return Reply::json(200, dump(j));
  };

  h[{"GET", "/helix/streams"}] = [&impl, helix_owner, unauthorized](const RecordedRequest& req) {
    std::lock_guard lock(impl.mu);
    if (!helix_owner(req)) return unauthorized();
    // Lower case is required to match `live`, which set_stream_live fills with lower-case logins.
    // The login need not belong to a known account, and a channel that is not live yields an empty
    // list.
    std::string login = lower(req.query_params()["user_login"]);
    json j = {{"data", json::array()}, {"pagination", json::object()}};
    if (impl.live.count(login)) {
      // The captured answer's first stream, renamed to the asked channel.
      json stream = {
          {"id", "123456789"},
          {"user_id", "98765"},
          {"user_login", login},
          {"user_name", login},
          {"game_id", "494131"},
          {"game_name", "Little Nightmares"},
          {"type", "live"},
          {"title", "hablamos y le damos a Little Nightmares 1"},
          {"tags", {"Español"}},
          {"viewer_count", 78365},
          {"started_at", "2021-03-10T15:04:21Z"},
          {"language", "es"},
          {"thumbnail_url", "https://static-cdn.jtvnw.net/previews-ttv/live_user_auronplay-{width}x{height}.jpg"},
          {"tag_ids", json::array()},
          {"is_mature", false}};
      j["data"].push_back(stream);
    }
    return Reply::json(200, dump(j));
  };

  h[{"GET", "/helix/channels/ads"}] = [&impl, helix_owner, unauthorized](const RecordedRequest& req) {
    std::lock_guard lock(impl.mu);
    if (!helix_owner(req)) return unauthorized();
    // A body set by the test goes out unparsed, so it may even be malformed JSON. An empty one
    // brings back the answer from the test data.
    if (!impl.ads_schedule.empty()) return Reply::json(200, impl.ads_schedule);
    return Reply::json(200, dump(testdata_json("helix-channels-ads.typed.json")));
  };

  h[{"POST", "/helix/eventsub/subscriptions"}] = [&impl, helix_owner, unauthorized](const RecordedRequest& req) {
    std::lock_guard lock(impl.mu);
    auto owner = helix_owner(req);
    if (!owner) return unauthorized();
    // With exceptions turned off, bad JSON yields a discarded value, which is not an object and so
    // ends in the 400 below.
    json body = json::parse(req.body, nullptr, false);
    if (!body.is_object()) return error_reply(400, "Bad Request", "malformed JSON");
    std::string type = body.value("type", "");
    std::string broadcaster = body["condition"].value("broadcaster_user_id", "");
    std::string session = body["transport"].value("session_id", "");
    bool has_scope = std::find(owner->scopes.begin(), owner->scopes.end(), "channel:read:ads") != owner->scopes.end();
    // Only ad-break subscriptions are checked for permission: the owner needs the scope and must
    // be the broadcaster. Other types pass with any known token.
    if (type == "channel.ad_break.begin" && (!has_scope || owner->user_id != broadcaster))
      return error_reply(403, "Forbidden", "subscription missing proper authorization");
    if (std::find(impl.session_ids.begin(), impl.session_ids.end(), session) == impl.session_ids.end())
      return error_reply(400, "Bad Request", "websocket transport session does not exist or has already disconnected");
    // A duplicate is the same type, broadcaster and session together. Subscribing again from a new
    // session is therefore accepted even while the old entry is still listed.
    for (const auto& s : impl.subs)
      if (s.type == type && s.broadcaster_user_id == broadcaster && s.session_id == session)
        return error_reply(409, "Conflict", "subscription already exists");
    FakeTwitch::EventSubSubscription sub{impl.next_id("fake-sub-"), type, broadcaster, session};
    impl.subs.push_back(sub);
    json data = {{"id", sub.id},
                 {"status", "enabled"},
                 {"type", type},
                 {"version", body.value("version", "1")},
                 {"condition", body["condition"]},
                 {"created_at", now_rfc3339()},
                 {"transport", {{"method", "websocket"}, {"session_id", session}, {"connected_at", now_rfc3339()}}},
                 {"cost", 0}};
    // The total is taken after the push, so it includes the new subscription, and it covers all
    // owners and sessions.
    json j = {{"data", json::array({data})}, {"total", impl.subs.size()}, {"total_cost", 0}, {"max_total_cost", 10}};
    return Reply::json(202, dump(j));
  };

  h[{"GET", "/helix/eventsub/subscriptions"}] = [&impl, helix_owner, unauthorized](const RecordedRequest& req) {
    std::lock_guard lock(impl.mu);
    if (!helix_owner(req)) return unauthorized();
    std::string type = req.query_params()["type"];
    json data = json::array();
    // No type parameter means no filter. The total below counts only the entries that passed it,
    // unlike the one in the creation answer.
    for (const auto& s : impl.subs)
      if (type.empty() || s.type == type)
        data.push_back({{"id", s.id},
                        {"status", "enabled"},
                        {"type", s.type},
                        {"version", "1"},
                        {"condition", {{"broadcaster_user_id", s.broadcaster_user_id}}},
                        {"transport", {{"method", "websocket"}, {"session_id", s.session_id}}},
                        {"cost", 0}});
    json j = {{"data", data},
              {"total", data.size()},
              {"total_cost", 0},
              {"max_total_cost", 10},
              {"pagination", json::object()}};
    return Reply::json(200, dump(j));
  };

  h[{"DELETE", "/helix/eventsub/subscriptions"}] = [&impl, helix_owner, unauthorized](const RecordedRequest& req) {
    std::lock_guard lock(impl.mu);
    if (!helix_owner(req)) return unauthorized();
    std::string id = req.query_params()["id"];
    auto it = std::find_if(impl.subs.begin(), impl.subs.end(), [&](const auto& s) { return s.id == id; });
    if (it == impl.subs.end()) return error_reply(404, "Not Found", "subscription not found");
    impl.subs.erase(it);
    // A 204 carries no body, hence no content type either.
    return Reply{.status = 204, .content_type = ""};
  };

  // Answers only queries that contain user(login: "..."), whatever else they ask for, and needs no
  // token. An unknown login gives a 200 with a null user, not an error.
  h[{"POST", "/gql"}] = [&impl](const RecordedRequest& req) {
    json body = json::parse(req.body, nullptr, false);
    std::smatch m;
    std::string query =
        body.is_object() && body.contains("query") && body["query"].is_string() ? body["query"].get<std::string>() : "";
    // The quote is escaped inside the raw string because a bare `)"` would end the literal there.
    // The matches in `m` point into `query`, so that string must outlive them.
    if (!std::regex_search(query, m, std::regex(R"(user\(login:\s*"([^"]*)\"\))")))
      return Reply::json(400, R"({"error":"Bad Request","status":400,"message":"The query is invalid"})");
    std::lock_guard lock(impl.mu);
    auto it = impl.accounts.find(lower(m[1].str()));
    json user = nullptr;
    if (it != impl.accounts.end())
      user = {{"id", it->second.user_id}, {"login", it->second.login}, {"displayName", it->second.display_name}};
    json j = {{"data", {{"user", user}}}, {"extensions", {{"durationMilliseconds", 3}}}};
    return Reply::json(200, dump(j));
  };
}

}  // namespace

// ---- FakeTwitch ----

Account FakeTwitch::default_account() {
  return {"141981764",
          "twitchdev",
          "TwitchDev",
          {"chat:read", "chat:edit", "user:read:chat", "channel:read:subscriptions", "channel:read:ads",
           "moderator:read:followers"}};
}

// The default handlers and account go in before start() creates the network thread, so no request
// can arrive at a half-filled fake. A test can replace either later through on() or add_account().
FakeTwitch::FakeTwitch(const TestCa& ca, bool trust_ca) : impl_(std::make_unique<Impl>(ca)) {
  if (trust_ca) ca.trust();
  install_defaults(*impl_);
  add_account(default_account());
}

FakeTwitch::~FakeTwitch() { stop(); }

// Does nothing when already running. The thread comes last: io.run() returns once it has no work,
// so both servers are set up first, and the work posted by the control methods needs them to
// exist.
void FakeTwitch::start() {
  if (impl_->running) return;
  namespace ssl = boost::asio::ssl;
  impl_->tls = std::make_shared<ssl::context>(ssl::context::tls_server);
  impl_->tls->use_certificate_chain_file(impl_->ca.server().cert_file);
  impl_->tls->use_private_key_file(impl_->ca.server().key_file, ssl::context::pem);
  impl_->eventsub = start_https_server(*impl_);
  impl_->irc = start_irc_server(*impl_);
  impl_->running = true;
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

// The servers are stopped on the io thread, where their other work runs. They are released only
// after the join, because the posted lambda and any handler still running use them. A second call,
// or one without start(), returns at once.
void FakeTwitch::stop() {
  if (!impl_->running) return;
  impl_->running = false;
  boost::asio::post(impl_->io, [this] {
    impl_->eventsub->stop();
    impl_->irc->stop();
    impl_->io.stop();
  });
  impl_->thread.join();
  impl_->eventsub.reset();
  impl_->irc.reset();
}

// One port serves OAuth, Helix, GQL and the EventSub WebSocket; IRC has its own. The URL methods
// below read the port when called, so ask for them after start().
std::uint16_t FakeTwitch::https_port() const { return impl_->https_port; }
std::uint16_t FakeTwitch::irc_port() const { return impl_->irc_port; }
std::string FakeTwitch::oauth_url() const { return "https://127.0.0.1:" + std::to_string(https_port()) + "/oauth2"; }
std::string FakeTwitch::helix_url() const { return "https://127.0.0.1:" + std::to_string(https_port()) + "/helix"; }
std::string FakeTwitch::gql_url() const { return "https://127.0.0.1:" + std::to_string(https_port()) + "/gql"; }
std::string FakeTwitch::eventsub_url() const { return "wss://127.0.0.1:" + std::to_string(https_port()) + "/ws"; }
std::string FakeTwitch::irc_address() const { return "127.0.0.1:" + std::to_string(irc_port()); }

twitch::Endpoints FakeTwitch::endpoints() const {
  twitch::Endpoints e;
  e.oauth_url = oauth_url();
  e.helix_url = helix_url();
  e.gql_url = gql_url();
  e.eventsub_url = eventsub_url();
  e.irc_host = "127.0.0.1";
  e.irc_port = irc_port();
  return e;
}

// Overwrites existing values and changes the whole process, with nothing restored when the fake
// goes away. Call it after start(), so that the ports are known, and before other threads read the
// environment. It trusts the CA even if the constructor was told not to.
void FakeTwitch::export_env() const {
  setenv("WAVELARK_TWITCH_OAUTH_URL", oauth_url().c_str(), 1);
  setenv("WAVELARK_TWITCH_HELIX_URL", helix_url().c_str(), 1);
  setenv("WAVELARK_TWITCH_GQL_URL", gql_url().c_str(), 1);
  setenv("WAVELARK_TWITCH_EVENTSUB_URL", eventsub_url().c_str(), 1);
  setenv("WAVELARK_TWITCH_IRC", irc_address().c_str(), 1);
  impl_->ca.trust();
}

// The predicate runs without the lock, so it may use the accessors, which take `mu` themselves. It
// is tested before the deadline, so a zero timeout still gives one check.
bool FakeTwitch::wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::unique_lock lock(impl_->mu);
    // A change can slip in between the test and this wait. The 20 ms limit means such a missed
    // wake-up only delays the next test, and it also covers conditions that nothing signals.
    impl_->cv.wait_for(lock, std::chrono::milliseconds(20));
  }
}

std::vector<RecordedRequest> FakeTwitch::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}
std::vector<RecordedRequest> FakeTwitch::requests(const std::string& path) const {
  std::lock_guard lock(impl_->mu);
  std::vector<RecordedRequest> out;
  for (const auto& r : impl_->requests)
    if (r.path == path) out.push_back(r);
  return out;
}
void FakeTwitch::clear_requests() {
  std::lock_guard lock(impl_->mu);
  impl_->requests.clear();
}
// Replaces the built-in answer for this method and path. Replies queued by push_reply or
// push_outage still come first, and the handler runs without the lock, so it may call the fake's
// own methods.
void FakeTwitch::on(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->handlers[{method, path}] = std::move(handler);
}
void FakeTwitch::push_reply(const std::string& method, const std::string& path, Reply reply) {
  std::lock_guard lock(impl_->mu);
  impl_->replies[{method, path}].push_back(std::move(reply));
}

// The login is lowered before it becomes the key. Adding an account under an existing login
// replaces it, and tokens already issued for that login then lead to the new data.
void FakeTwitch::add_account(Account account) {
  std::lock_guard lock(impl_->mu);
  account.login = lower(account.login);
  impl_->accounts[account.login] = std::move(account);
}
// Gives a test valid tokens without the device flow, and leaves the account's scopes as they are.
// Unlike the HTTP paths it throws for an unknown login, so a mistyped name shows up at once.
TokenPair FakeTwitch::issue_tokens(const std::string& login) {
  std::lock_guard lock(impl_->mu);
  if (!impl_->accounts.count(lower(login))) throw std::runtime_error("fake Twitch: no account " + login);
  TokenPair t{impl_->next_id("fakeaccess"), impl_->next_id("fakerefresh")};
  impl_->access[t.access_token] = lower(login);
  impl_->refresh[t.refresh_token] = lower(login);
  return t;
}
// Only the access token goes; its refresh token still works, so a client can recover by
// refreshing. revoke_account is the one that removes both.
void FakeTwitch::expire_access_token(const std::string& token) {
  std::lock_guard lock(impl_->mu);
  impl_->access.erase(token);
}
bool FakeTwitch::access_token_valid(const std::string& token) const {
  std::lock_guard lock(impl_->mu);
  return impl_->access.count(token) > 0;
}
// Replaces what was left of an earlier script. The login should belong to an account, because
// validation and the Helix handlers look up the token's owner with at(), which throws when there
// is none.
void FakeTwitch::script_device_polls(std::vector<std::string> outcomes, std::string login) {
  std::lock_guard lock(impl_->mu);
  impl_->device_script.assign(outcomes.begin(), outcomes.end());
  impl_->device_login = lower(login);
}
void FakeTwitch::hold_device_grants(bool held) {
  std::lock_guard lock(impl_->mu);
  impl_->device_held = held;
}
void FakeTwitch::set_device_interval(int seconds) {
  std::lock_guard lock(impl_->mu);
  impl_->device_interval = seconds;
}
void FakeTwitch::set_device_expires_in(int seconds) {
  std::lock_guard lock(impl_->mu);
  impl_->device_expires_in = seconds;
}
// Removes all access and refresh tokens of the login, so the client can neither call nor refresh.
// The account itself stays, and a new device grant can succeed.
void FakeTwitch::revoke_account(const std::string& login) {
  std::lock_guard lock(impl_->mu);
  const std::string who = lower(login);
  for (auto* tokens : {&impl_->access, &impl_->refresh})
    for (auto it = tokens->begin(); it != tokens->end();) {
      if (it->second == who) {
        impl_->revoked.insert(it->first);
        // erase returns the next iterator; stepping a map iterator after its element is gone would
        // be undefined. The token is saved to `revoked` first, while it can still be read.
        it = tokens->erase(it);
      } else {
        ++it;
      }
    }
  impl_->changed();
}
// Queues the same failure `count` times ahead of the normal answer. With 503 and a count of 2, two
// requests fail and the third reaches its handler again. Status 429 also gets the rate-limit
// headers; a count of zero or less queues nothing.
void FakeTwitch::push_outage(const std::string& method, const std::string& path, int status, int count) {
  Reply reply = status == 429 ? error_reply(429, "Too Many Requests", "")
                              : error_reply(status, "Service Unavailable", "Service Unavailable");
  if (status == 429)
    reply.headers = {{"Ratelimit-Limit", "800"}, {"Ratelimit-Remaining", "0"}, {"Ratelimit-Reset", "1"}};
  std::lock_guard lock(impl_->mu);
  for (int i = 0; i < count; ++i) impl_->replies[{method, path}].push_back(reply);
}
void FakeTwitch::set_stream_live(const std::string& login, bool live) {
  std::lock_guard lock(impl_->mu);
  if (live)
    impl_->live.insert(lower(login));
  else
    impl_->live.erase(lower(login));
}

// ---- EventSub controls ----

std::vector<FakeTwitch::EventSubSubscription> FakeTwitch::eventsub_subscriptions() const {
  std::lock_guard lock(impl_->mu);
  return impl_->subs;
}
int FakeTwitch::eventsub_pongs() const {
  std::lock_guard lock(impl_->mu);
  return impl_->ws_pongs;
}
int FakeTwitch::eventsub_connections() const {
  std::lock_guard lock(impl_->mu);
  return impl_->ws_count;
}
std::vector<std::string> FakeTwitch::eventsub_session_ids() const {
  std::lock_guard lock(impl_->mu);
  return impl_->session_ids;
}
void FakeTwitch::set_eventsub_keepalive_seconds(int seconds) {
  std::lock_guard lock(impl_->mu);
  impl_->keepalive_seconds = seconds;
}
void FakeTwitch::set_eventsub_keepalive_interval(std::chrono::milliseconds interval) {
  std::lock_guard lock(impl_->mu);
  impl_->keepalive_interval = interval;
}
int FakeTwitch::eventsub_open_connections() const {
  std::lock_guard lock(impl_->mu);
  return impl_->ws_open;
}
// Adds the entry as given, without the scope, session and duplicate checks of the HTTP route and
// without making an id.
void FakeTwitch::add_eventsub_subscription(EventSubSubscription subscription) {
  std::lock_guard lock(impl_->mu);
  impl_->subs.push_back(std::move(subscription));
}
void FakeTwitch::set_ads_schedule(std::string body) {
  std::lock_guard lock(impl_->mu);
  impl_->ads_schedule = std::move(body);
}
void FakeTwitch::set_eventsub_keepalives(bool send) {
  std::lock_guard lock(impl_->mu);
  impl_->keepalives = send;
}
void FakeTwitch::set_eventsub_welcome(bool send) {
  std::lock_guard lock(impl_->mu);
  impl_->welcome = send;
}
// The text is copied into the posted work, which runs later on the io thread, so returning does
// not mean it was sent. Frames posted from one thread keep their order.
void FakeTwitch::eventsub_send(const std::string& text) {
  boost::asio::post(impl_->io, [this, text] { impl_->eventsub->send_text(text); });
}
std::string FakeTwitch::eventsub_send_ad_break(const std::string& broadcaster_user_id, int duration_seconds) {
  std::string text = eventsub_ad_break_frame(broadcaster_user_id, duration_seconds);
  eventsub_send(text);
  return text;
}
void FakeTwitch::set_eventsub_pings_only(bool pings_only) {
  std::lock_guard lock(impl_->mu);
  impl_->pings_only = pings_only;
}
// Sends the last ad-break frame again unchanged, with its old message_id, so a client can be
// tested for dropping duplicates. Before any such frame was built it does nothing.
void FakeTwitch::eventsub_redeliver() {
  std::string text;
  {
    std::lock_guard lock(impl_->mu);
    text = impl_->last_notification;
  }
  if (!text.empty()) eventsub_send(text);
}
// The waiting frame must be stored before the reconnect message goes out, since the client may
// answer that at once. The lock is released in between because eventsub_send_reconnect takes it
// again.
void FakeTwitch::eventsub_move_session(const std::string& waiting_frame) {
  {
    std::lock_guard lock(impl_->mu);
    impl_->move_waiting_frame = waiting_frame;
  }
  eventsub_send_reconnect();
}
// Builds the frame for the newest session and stores it for eventsub_redeliver, even if the caller
// never sends it. `mu` is taken twice, for the ids and for the stored text, and is free while the
// rest is filled in.
std::string FakeTwitch::eventsub_ad_break_frame(const std::string& broadcaster_user_id, int duration_seconds) {
  // The capture is the payload alone; on the WebSocket it travels inside an envelope.
  json payload = testdata_json("eventsub-notification-channel-ad-break-begin.json");
  json frame;
  {
    std::lock_guard lock(impl_->mu);
    std::string session = impl_->session_ids.empty() ? "" : impl_->session_ids.back();
    frame["metadata"] = {{"message_id", impl_->next_id("msg-")},
                         {"message_type", "notification"},
                         {"message_timestamp", now_rfc3339()},
                         {"subscription_type", "channel.ad_break.begin"},
                         {"subscription_version", "1"}};
    payload["subscription"]["transport"] = {{"method", "websocket"}, {"session_id", session}};
  }
  payload["subscription"]["condition"]["broadcaster_user_id"] = broadcaster_user_id;
  payload["event"]["broadcaster_user_id"] = broadcaster_user_id;
  payload["event"]["duration_seconds"] = duration_seconds;
  payload["event"]["started_at"] = now_rfc3339();
  frame["payload"] = payload;
  std::string text = dump(frame);
  std::lock_guard lock(impl_->mu);
  impl_->last_notification = text;
  return text;
}
// Names the newest session, or an empty id if none has opened. An empty `url` leads back to this
// server with the old session id in the query; any other is passed on as given.
void FakeTwitch::eventsub_send_reconnect(const std::string& url) {
  json frame = testdata_json("eventsub-session-reconnect.json");
  std::string session;
  {
    std::lock_guard lock(impl_->mu);
    if (!impl_->session_ids.empty()) session = impl_->session_ids.back();
    frame["metadata"]["message_id"] = impl_->next_id("msg-");
  }
  frame["metadata"]["message_timestamp"] = now_rfc3339();
  frame["payload"]["session"]["id"] = session;
  frame["payload"]["session"]["reconnect_url"] = url.empty() ? eventsub_url() + "?reconnect=" + session : url;
  eventsub_send(dump(frame));
}
// Revokes the most recently added subscription and takes it off the list, so a later listing no
// longer shows it. With no subscriptions the frame goes out with the ids from the test data.
void FakeTwitch::eventsub_send_revocation() {
  json frame = testdata_json("eventsub-revocation.json");
  frame["metadata"]["message_timestamp"] = now_rfc3339();
  std::lock_guard lock(impl_->mu);
  if (!impl_->subs.empty()) {
    const auto& s = impl_->subs.back();
    frame["metadata"]["subscription_type"] = s.type;
    frame["payload"]["subscription"]["id"] = s.id;
    frame["payload"]["subscription"]["type"] = s.type;
    frame["payload"]["subscription"]["condition"]["broadcaster_user_id"] = s.broadcaster_user_id;
    frame["payload"]["subscription"]["transport"]["session_id"] = s.session_id;
    // Comes after the fields are read, because `s` refers to the element removed here.
    impl_->subs.pop_back();
  }
  std::string text = dump(frame);
  boost::asio::post(impl_->io, [this, text] { impl_->eventsub->send_text(text); });
}
void FakeTwitch::eventsub_ping() {
  boost::asio::post(impl_->io, [this] { impl_->eventsub->ping(); });
}
void FakeTwitch::eventsub_close(int code) {
  boost::asio::post(impl_->io, [this, code] { impl_->eventsub->close(code); });
}
void FakeTwitch::eventsub_drop() {
  boost::asio::post(impl_->io, [this] { impl_->eventsub->drop(); });
}

// ---- IRC controls ----

void FakeTwitch::set_irc_bot_badges(std::string badges) {
  std::lock_guard lock(impl_->mu);
  impl_->irc_bot_badges = std::move(badges);
}
void FakeTwitch::set_irc_login(IrcLogin mode) {
  std::lock_guard lock(impl_->mu);
  impl_->irc_login = mode;
}
int FakeTwitch::irc_connections() const {
  std::lock_guard lock(impl_->mu);
  return impl_->irc_count;
}
std::size_t FakeTwitch::irc_received_count() const {
  std::lock_guard lock(impl_->mu);
  return impl_->irc_lines.size();
}
// `count` is a total, not a number of new lines: to wait for one more, take irc_received_count()
// first and add 1. The predicate reads `irc_lines` directly because it runs with `mu` held, where
// the accessor would lock twice.
bool FakeTwitch::wait_irc_received(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mu);
  return impl_->cv.wait_for(lock, timeout, [&] { return impl_->irc_lines.size() >= count; });
}
std::vector<std::string> FakeTwitch::irc_received() const {
  std::lock_guard lock(impl_->mu);
  return impl_->irc_lines;
}
void FakeTwitch::irc_send(const std::string& line) {
  boost::asio::post(impl_->io, [this, line] { impl_->irc->send(line); });
}
// Asks the IRC server on its own thread, so its state needs no extra lock. Each check blocks until
// that thread answers, so call this while the fake is running and never from the io thread, which
// would wait for itself.
bool FakeTwitch::wait_irc_delivered(std::chrono::milliseconds timeout) {
  auto delivered = [this] {
    std::promise<bool> answer;
    auto got = answer.get_future();
    boost::asio::post(impl_->io, [this, &answer] { answer.set_value(impl_->irc->delivered()); });
    return got.get();
  };
  return wait_until(delivered, timeout);
}
void FakeTwitch::irc_ping() { irc_send("PING :tmi.twitch.tv"); }
void FakeTwitch::irc_reconnect() { irc_send(":tmi.twitch.tv RECONNECT"); }
void FakeTwitch::irc_send_and_close(const std::string& bytes) {
  boost::asio::post(impl_->io, [this, bytes] { impl_->irc->send_and_close(bytes); });
}
void FakeTwitch::irc_close() {
  boost::asio::post(impl_->io, [this] { impl_->irc->close_all(); });
}

}  // namespace wavelark::fakes

namespace wavelark::fakes {

std::vector<FakeTwitch::Delivered> FakeTwitch::irc_delivered() const {
  std::lock_guard lock(impl_->mu);
  return impl_->irc_delivered;
}
std::vector<std::string> FakeTwitch::irc_refusals() const {
  std::lock_guard lock(impl_->mu);
  return impl_->irc_refusals;
}
void FakeTwitch::set_irc_rate_window(std::chrono::milliseconds window) {
  std::lock_guard lock(impl_->mu);
  impl_->irc_rate_window = window;
}
void FakeTwitch::irc_room_mode(const std::string& tag) {
  const auto eq = tag.find('=');
  if (eq == std::string::npos) return;
  {
    std::lock_guard lock(impl_->mu);
    impl_->irc_modes[tag.substr(0, eq)] = tag.substr(eq + 1);
  }
  boost::asio::post(impl_->io, [this, tag] {
    impl_->irc->send_in_channel([&](const std::string&, const std::string& channel) {
      return "@room-id=12345;" + tag + " :tmi.twitch.tv ROOMSTATE " + channel;
    });
  });
}
// With a number this is a timeout, without one a ban. Only the timeout carries the duration tag:
// 600 gives "@ban-duration=600;room-id=12345", a ban just "@room-id=12345". The state is set
// before the notice is posted.
void FakeTwitch::irc_clear_bot(std::optional<int> seconds) {
  {
    std::lock_guard lock(impl_->mu);
    if (seconds)
      impl_->irc_timeout_until = std::chrono::steady_clock::now() + std::chrono::seconds(*seconds);
    else
      impl_->irc_banned = true;
  }
  const std::string duration = seconds ? "ban-duration=" + std::to_string(*seconds) + ";" : "";
  boost::asio::post(impl_->io, [this, duration] {
    impl_->irc->send_in_channel([&](const std::string& nick, const std::string& channel) {
      return "@" + duration + "room-id=12345;target-user-id=99;tmi-sent-ts=1 :tmi.twitch.tv CLEARCHAT " + channel +
             " :" + nick;
    });
  });
}
void FakeTwitch::irc_part_bot() {
  boost::asio::post(impl_->io, [this] { impl_->irc->part_bot(); });
}
void FakeTwitch::set_irc_cap_nak(bool nak) {
  std::lock_guard lock(impl_->mu);
  impl_->irc_cap_nak = nak;
}
// Message ids queue up in call order; a second call adds to the first and does not replace it.
void FakeTwitch::irc_refuse_next(const std::string& msg_id) {
  std::lock_guard lock(impl_->mu);
  impl_->irc_refuse_next.push_back(msg_id);
}

}  // namespace wavelark::fakes
