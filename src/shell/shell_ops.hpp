#pragma once
// The shell operations ("plugin:<area>|<operation>") a page may call once the permission set allowed
// them. UI thread only.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "common/result.hpp"

typedef struct _GtkWindow GtkWindow;  // NOLINT(bugprone-reserved-identifier): GTK's own name, declared ahead

namespace wavelark::shell {

// Answers one page request: the result as JSON text, or the error text. Callable once, from any thread.
using Responder = std::function<void(Result<std::string>)>;

// What the operations reach of the running shell.
struct OpsHost {
  GtkWindow* window = nullptr;
  std::function<void(std::string_view, std::string)> emit;
  std::function<std::uint64_t(std::string, std::int64_t)> listen;
  std::function<bool(std::string_view, std::uint64_t)> unlisten;
  std::function<void()> show, hide, close;
  // Ends the application the way the tray's "Quit" does.
  std::function<void()> quit;
  // Whether a tray host shows the icon right now (a close request then hides the window instead of quitting).
  std::function<bool()> has_tray;
  // Set only in automation launches that queue the dialogs' answers (shell/dialog_answers.hpp).
  std::filesystem::path dialog_answers;
};

void run_shell_operation(const std::string& key, const nlohmann::json& args, OpsHost& host, Responder respond);

// The text of a granted operation this shell does not carry out.
std::string not_supported(std::string_view key);

// The application's resource folder: "resources" beside the executable when present, else the one in
// the source tree the program was built from.
std::filesystem::path shell_resource_dir();

}  // namespace wavelark::shell
