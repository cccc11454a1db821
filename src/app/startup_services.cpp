// What set-up starts beyond the core. Pieces that are not part of this build yet say so plainly instead of
// pretending to run; each line is replaced by the real starter when its module lands.
#include <cstdio>

#include "app/startup.hpp"
#include "control/server.hpp"
#include "engine/scheduler.hpp"
#include "twitch/bot.hpp"

namespace wavelark::app {

StartupServices default_startup_services() {
  StartupServices s;
  s.start_overlay_server = [](App&, std::shared_ptr<overlay::OverlayHub>) {
    std::fprintf(stderr, "overlay server: not part of this build yet\n");
  };
  s.start_scheduler = [](App& app) { engine::start_scheduler(app); };
  s.start_bot_connection = [](App& app) { return twitch::start_bot_connection(app); };
  // The control API's connect and disconnect routes start and stop the bot the same way set-up's
  // auto-connect and the front end do.
  s.start_control_server = [connect = s.start_bot_connection](App& app, std::shared_ptr<control::ControlHub> hub) {
    control::spawn_server(app, std::move(hub), control::BotControl{connect, twitch::control_disconnect_bot});
  };
  return s;
}

}  // namespace wavelark::app
