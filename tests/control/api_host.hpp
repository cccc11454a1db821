#pragma once
// A real core after a real set-up, with the real control API on a free loopback port: a fresh data folder
// and home, the recording shell, and the bot's start and stop replaced by the test's own. Used by the C++
// tests and by the host program that the plugin's node tests and the load test talk to.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "bot/bot.hpp"
#include "control/server.hpp"
#include "core/app_state.hpp"
#include "core/control_hub.hpp"
#include "core/data_dir.hpp"
#include "core/stored_settings.hpp"
#include "db/connection.hpp"
#include "media/media_dir.hpp"
#include "net/http_server.hpp"
#include "overlay/overlay_hub.hpp"
#include "support/recording_shell.hpp"
#include "support/temp_home.hpp"

namespace wavelark::test_support {

template <class ShellT>
class BasicApiHost {
 public:
  TempHome home;
  ShellT shell;
  net::Runtime runtime{4};
  core::App app{shell, runtime};

  // What the fake bot start answers, and how often it was asked.
  std::mutex bot_mu;
  Status connect_answer = {};
  std::atomic<int> connects{0};
  std::atomic<int> disconnects{0};

  // The hub starts with these settings, as it would from a stored database.
  BasicApiHost(bool enabled, const std::string& token) {
    auto db = core::open_db();
    if (!db) throw std::runtime_error(db.error());
    (void)db::set_setting(*db, "stream_deck_control_port", "0");
    (void)db::set_setting(*db, "stream_deck_control_enabled", enabled ? "1" : "0");
    if (!token.empty()) (void)db::set_setting(*db, "stream_deck_token", token);
    auto hub = core::control_hub_from_settings(*db);
    auto overlay = std::make_shared<overlay::OverlayHub>(media::media_dir(), std::uint16_t{1919});
    app.register_state(std::make_shared<core::AppState>(std::move(*db), std::move(overlay), hub));
    auto bound = control::bind_server(app, std::move(hub), bot_control());
    if (!bound) throw std::runtime_error(bound.error());
    server_ = *bound;
    auto srv = server_;
    auto serve = [srv]() -> boost::asio::awaitable<void> { (void)co_await srv->serve(); };
    boost::asio::co_spawn(app.runtime().io(), serve, boost::asio::detached);
  }
  ~BasicApiHost() {
    if (server_) server_->stop();
    runtime.stop();
  }

  std::uint16_t port() const { return server_->port(); }
  core::AppState& state() { return *app.state(); }
  core::ControlHub& hub() { return *state().control; }

  void set_connect_answer(Status s) {
    std::lock_guard lock(bot_mu);
    connect_answer = std::move(s);
  }

 private:
  control::BotControl bot_control() {
    control::BotControl bot;
    bot.connect = [this](core::App&) -> boost::asio::awaitable<Status> {
      ++connects;
      Status answer;
      {
        std::lock_guard lock(bot_mu);
        answer = connect_answer;
      }
      co_return answer;
    };
    bot.disconnect = [this](core::App& a) {
      ++disconnects;
      bot::control_disconnect_bot(a);
    };
    return bot;
  }

  std::shared_ptr<net::HttpServer> server_;
};

using ApiHost = BasicApiHost<RecordingShell>;

}  // namespace wavelark::test_support
