/*
 * Creates separate token refresh gates for the bot and for ads, and stops the runtime on
 * destruction.
 */
#include "app/app.hpp"

#include "twitch/refresh_gate.hpp"

namespace wavelark::app {

App::App(shell::Shell& shell, net::Runtime& runtime)
    : shell_(shell),
      runtime_(runtime),
      bot_refresh_gate_(std::make_shared<twitch::RefreshGate>()),
      ads_refresh_gate_(std::make_shared<twitch::RefreshGate>()) {}

App::~App() { runtime_.stop(); }

}  // namespace wavelark::app
