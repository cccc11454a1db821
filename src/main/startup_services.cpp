// What set-up starts beyond the core, each from its own module: the overlay server, the scheduler, the bot
// and the control API server.
#include "bot/bot.hpp"
#include "bot/scheduler.hpp"
#include "control/server.hpp"
#include "main/startup.hpp"
#include "overlay/overlay_server.hpp"

namespace wavelark::main {

StartupServices default_startup_services() {
  StartupServices s;
  s.start_overlay_server = [](App& app, std::shared_ptr<overlay::OverlayHub> hub) {
    overlay::spawn_server(std::move(hub), app.runtime().io());
  };
  s.start_scheduler = [](App& app) { bot::start_scheduler(app); };
  s.start_bot_connection = [](App& app) { return bot::start_bot_connection(app); };
  // The control API's connect and disconnect routes start and stop the bot the same way set-up's
  // auto-connect and the front end do.
  s.start_control_server = [connect = s.start_bot_connection](App& app, std::shared_ptr<core::ControlHub> hub) {
    control::spawn_server(app, std::move(hub), control::BotControl{connect, bot::control_disconnect_bot});
  };
  return s;
}

}  // namespace wavelark::main
