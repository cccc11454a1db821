// Twitch's HTTP answers and EventSub frames through the code that reads them: OAuth (validate, refresh,
// device code and its poll), Helix (users, the ad schedule, EventSub subscriptions), the name check, the
// choice of the ads token, the update feed, and a notification frame down to the ad triggers.
//
// Input: one byte choosing the reader, one choosing the HTTP status, then the body every request is
// answered with (a flow that asks several times gets the same answer, up to a few times).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "../bench/null_shell.hpp"
#include "core/app.hpp"
#include "net/runtime.hpp"
#include "platform/secret_store.hpp"
#include "support/run_task.hpp"
#include "twitch/auth.hpp"
#include "twitch/eventsub/ads_token.hpp"
#include "twitch/eventsub/frames.hpp"
#include "twitch/eventsub/supervisor.hpp"
#include "twitch/eventsub/triggers.hpp"
#include "twitch/name_check.hpp"
#include "updates/update_check.hpp"

namespace {

using namespace wavelark;

class ScriptedHttp final : public net::HttpClient {
 public:
  ScriptedHttp(int status, std::string body) : status_(status), body_(std::move(body)) {}
  boost::asio::awaitable<Result<net::HttpResponse>> send(net::HttpRequest) override {
    // Enough for every flow; a poll that is told to keep waiting ends here.
    if (++sent_ > 4) co_return fail(std::string("fuzz: no more answers"));
    net::HttpResponse r;
    r.status = status_;
    r.body = body_;
    r.reason = "Reason";
    co_return r;
  }

 private:
  int status_;
  std::string body_;
  int sent_ = 0;
};

struct World {
  bench::NullShell shell;
  net::Runtime runtime{1};
  core::App app{shell, runtime};
};

World& world() {
  static World* w = new World;  // lives for the whole run; libFuzzer never ends it
  return *w;
}

// Named coroutines rather than coroutine lambdas: g++ 12 emits the frames of two coroutine lambdas in one
// extern "C" function under one symbol.
boost::asio::awaitable<void> no_pause(std::chrono::seconds) { co_return; }
boost::asio::awaitable<void> fire_nothing(core::App&, std::string, std::string) { co_return; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  constexpr int kStatuses[] = {200, 200, 204, 299, 400, 401, 403, 404, 409, 429, 500, 302};
  const int status = kStatuses[data[1] % (sizeof kStatuses / sizeof kStatuses[0])];
  std::string body(reinterpret_cast<const char*>(data + 2), size - 2);

  auto keychain = std::make_shared<platform::MemorySecretStore>();
  (void)keychain->write(twitch::auth::kAccessTokenAccount, "bot-token");
  (void)keychain->write(twitch::auth::kRefreshTokenAccount, "bot-refresh");
  (void)keychain->write(twitch::auth::kAdsAccessTokenAccount, "ads-token");
  (void)keychain->write(twitch::auth::kAdsRefreshTokenAccount, "ads-refresh");
  auto http = std::make_shared<ScriptedHttp>(status, body);
  twitch::AuthContext auth{.http = http, .secrets = keychain, .bot_refresh = std::make_shared<net::RefreshGate>()};
  auth.sleep = no_pause;
  twitch::eventsub::AdsContext ads{.auth = auth, .ads_refresh = std::make_shared<net::RefreshGate>()};
  ads.fire = fire_nothing;
  auto& app = world().app;

  namespace au = twitch::auth;
  namespace es = twitch::eventsub;
  switch (data[0] % 12) {
    case 0:
      (void)fuzz::run_task(au::token_info(auth, "tok"));
      break;
    case 1:
      (void)fuzz::run_task(au::refresh_token(auth, "cid", "refresh"));
      break;
    case 2:
      (void)fuzz::run_task(au::fetch_user(auth, "cid", "tok"));
      break;
    case 3:
      (void)fuzz::run_task(au::request_device_code(auth, "cid", {"chat:read"}));
      break;
    case 4:
      // A short life: an answer that keeps the poll going ends each input in a few rounds.
      (void)fuzz::run_task(au::poll_device_token(auth, "cid", "device", 1, 5));
      break;
    case 5:
      (void)fuzz::run_task(au::check_app_name_hint(auth, "My Bot"));
      break;
    case 6:
      (void)fuzz::run_task(au::load_access_token(auth, "cid"));
      break;
    case 7:
      (void)fuzz::run_task(es::fetch_last_ad_at(ads, "cid", "tok", "123"));
      break;
    case 8:
      (void)fuzz::run_task(es::resolve_ads_token(ads, "cid", "twitchdev"));
      break;
    case 9:
      (void)fuzz::run_task(es::subscribe_ad_break(app, ads, "cid", "tok", "123", "session"));
      break;
    case 10:
      (void)fuzz::run_task(updates::fetch_latest(*http, "https://updates.test/feed.json", "1.2.3", "1.2.4"));
      break;
    case 11:
      // An EventSub frame as the connection reads it.
      if (auto env = es::read_envelope(body)) {
        (void)es::read_session_payload(env->payload.value);
        if (es::is_ad_break_notification(*env))
          fuzz::run_task(
              es::handle_ad_break_begin(app, ads, std::make_shared<es::AdState>(), env->payload.value, "eventsub"));
      }
      break;
  }
  return 0;
}
