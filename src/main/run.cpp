// Builds the desktop shell around the application core and runs it until "Quit".
#include <cstdlib>
#include <utility>

#include "main/startup.hpp"
#include "net/runtime.hpp"
#include "platform/secret_store.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/startup_dialog.hpp"
#include "twitch/app_context.hpp"
#include "twitch/auth.hpp"
#include "window_api/dispatch.hpp"

namespace wavelark::main {

using core::data_dir_path;
using core::open_db;
using core::startup_log;

void run() {
  startup_log("run() starting");
  int exit_status = 0;
  {
    // The shell outlives the runtime: runtime threads may emit until the runtime has joined them.
    // Its services (opener, dialogs, file system, launch at login) come with it, limited by its
    // permission set.
    shell::GtkShell shell;
    net::Runtime runtime;
    // Ending, on every way out of this block (a thrown failure included), the App first stops the runtime,
    // so no task that holds the App outlives it.
    App app(shell, runtime);
    // Time-limited: a locked keyring's unlock prompt must not hold up the bot start, the scheduler or the
    // control API for as long as it stays open.
    std::shared_ptr<platform::SecretStore> keychain = platform::with_time_limit(platform::make_libsecret_store());
    app.set_ads_tokens_check([keychain] { return twitch::auth::ads_tokens_stored(*keychain); });
    // A bad Twitch endpoint override leaves the app without Twitch (each Twitch operation then says so);
    // the rest of the application still runs.
    if (auto twitch_ctx = twitch::make_context(keychain))
      twitch::attach_context(app, std::move(*twitch_ctx));
    else
      startup_log("twitch endpoints refused: " + twitch_ctx.error());
    auto services = default_startup_services();
    services.database_failed = [](const std::filesystem::path& file, const std::string& reason, bool offer_fresh) {
      return shell::ask_database_failed(file, reason, offer_fresh);
    };
    shell.set_setup([&app, services] { return setup(app, services); });
    shell.set_command_handler([&app](shell::CommandRequest& request) {
      window_api::Invocation inv{std::move(request.name), std::move(request.args_json), std::move(request.reply)};
      if (window_api::dispatch_command(app, inv)) return true;
      request.name = std::move(inv.name);  // not ours: the shell answers it
      request.reply = std::move(inv.reply);
      return false;
    });
    auto result = shell.run();
    if (!result) throw FatalError("error while running Wavelark: " + result.error());
    exit_status = shell.exit_status();
  }
  if (exit_status != 0) std::exit(exit_status);
}

}  // namespace wavelark::main
