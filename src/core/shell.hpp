#pragma once
// The desktop shell as the core sees it. The GTK implementation is in src/shell (gtk_shell.hpp); core tests
// use a recording fake (tests/support). Every method may be called from any thread unless it says otherwise.
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace wavelark::core {

class Shell {
 public:
  virtual ~Shell() = default;

  // Queues a named event with its JSON payload to every window, in call order. Never blocks and never
  // takes an AppState lock, so callers may emit while holding one. A failure to deliver is dropped.
  virtual void emit(std::string_view event, std::string payload_json) = 0;

  // The window "main". Both queue the change to the UI thread.
  virtual void show_main() = 0;  // show, un-minimise and focus
  virtual void hide_main() = 0;

  // Creates the tray icon with its menu ("Show Wavelark", "Quit"); the error text when it cannot. The
  // shell itself logs "tray ok" once a tray host shows the icon, or that there is none.
  virtual wavelark::Status setup_tray() = 0;

  // Makes a close request on the window "main" hide it instead while a tray host shows the icon; without
  // one, a close request quits as the tray's "Quit" does. False when there is no window "main".
  virtual bool install_close_hook() = 0;

  // Ends the event loop; the process then exits with `status`.
  virtual void quit(int status) = 0;

  // The application's resource folder (holds streamdeck/).
  virtual std::filesystem::path resource_dir() const = 0;
};

}  // namespace wavelark::core
