#include "core/app.hpp"

#include "net/refresh_gate.hpp"

namespace wavelark::core {

App::App(core::Shell& shell, net::Runtime& runtime)
    : shell_(shell),
      runtime_(runtime),
      bot_refresh_gate_(std::make_shared<net::RefreshGate>()),
      ads_refresh_gate_(std::make_shared<net::RefreshGate>()) {}

App::~App() { runtime_.stop(); }

}  // namespace wavelark::core
