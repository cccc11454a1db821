#pragma once
// The desktop shell on GTK 3 + WebKitGTK: the application (single instance), the window "main" with its
// web view showing the embedded front end on wavelark://localhost/, the command bridge, the permission
// set, the shell operations, events and the tray.
#include <functional>
#include <memory>
#include <string>

#include "common/result.hpp"
#include "core/shell.hpp"

namespace wavelark::shell {

// One named command from the page, for the application's command handler.
struct CommandRequest {
  std::string name;
  std::string args_json;
  // Answers with the result as JSON text or the error text; exactly once, from any thread.
  std::function<void(Result<std::string>)> reply;
};

class GtkShell final : public core::Shell {
 public:
  GtkShell();
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // Runs once on the UI thread after the window "main" exists; an error ends `run` with it.
  void set_setup(std::function<Status()> setup);
  // Gets every command without "plugin:" from a page of the application's own origin. Returns false when
  // it does not know the name (the shell then refuses it as not found).
  void set_command_handler(std::function<bool(CommandRequest&)> handler);

  // Runs the event loop until quit. An error: no display, a failed set-up, or the loop's own failure.
  // A second launch hands over to the running instance (which shows its window) and returns at once.
  Status run();
  int exit_status() const;

  // Shell
  void emit(std::string_view event, std::string payload_json) override;
  void show_main() override;
  void hide_main() override;
  Status setup_tray() override;
  bool install_close_hook() override;
  void quit(int status) override;
  std::filesystem::path resource_dir() const override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace wavelark::shell
