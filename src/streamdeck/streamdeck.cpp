/*
 * Installs the bundled Stream Deck plugin and keeps the control API's token and on/off switch in
 * step between the settings database and the running hub (state.control). Installing and switching
 * on both go through ensure_token, store the switch and then tell the hub; both end in status,
 * which puts the answer together from plugin, database and hub state. The database lock is held
 * only in short blocks, because read_port, ensure_token and status each take it themselves.
 */
#include "streamdeck/streamdeck.hpp"

#include <fmt/format.h>

#include "common/text.hpp"
#include "common/uuid.hpp"
#include "core/control_hub.hpp"
#include "core/settings.hpp"
#include "core/stored_settings.hpp"
#include "db/connection.hpp"

namespace wavelark::streamdeck {

using platform::streamdeck::is_installed;
using platform::streamdeck::kPluginFolderName;
using platform::streamdeck::kUnavailable;
using platform::streamdeck::plugins_dir;
using platform::streamdeck::write_connection_file;
namespace fs = std::filesystem;

namespace {

// Takes the database lock itself, so callers use it outside their own locked blocks.
Result<std::uint16_t> read_port(core::AppState& state) {
  auto db = state.db.lock();
  return core::read(*db, core::settings::control_port);
}

// Where the bundled plugin lies: the resource folder first; then, for runs from a source checkout, the
// working directory's resources, the checkout folder below it, and the checkout folder beside it.
Result<fs::path> find_plugin_source(core::App& app) {
  const fs::path tail = fs::path("streamdeck") / kPluginFolderName;
  const fs::path candidates[] = {
      app.shell().resource_dir() / tail,
      fs::path("resources") / tail,
      fs::path("wavelark") / "resources" / tail,
      fs::path("..") / "wavelark" / "resources" / tail,
  };
  // The first folder holding manifest.json wins; the error_code overload turns an unreadable
  // candidate into a miss rather than an exception.
  for (const auto& c : candidates) {
    std::error_code ec;
    if (fs::is_regular_file(c / "manifest.json", ec)) return c;
  }
  return fail("Bundled Stream Deck plugin not found. Rebuild the app after building the streamdeck package.");
}

}  // namespace

std::string new_token() {
  std::string token;
  token.reserve(32);
  for (char c : new_uuid_v4())
    if (c != '-') token.push_back(c);
  return token;
}

std::string quoted(const fs::path& p) {
  std::string out = "\"";
  // Read as unsigned so that UTF-8 bytes from 0x80 up are not negative: as signed char they would
  // pass the c < 0x20 test below and be escaped instead of copied.
  for (unsigned char c : p.string()) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f)
          out += fmt::format("\\u{{{:x}}}", c);
        else
          out.push_back(static_cast<char>(c));
    }
  }
  return out + "\"";
}

Result<std::string> ensure_token(core::AppState& state) {
  std::string stored;
  {
    auto db = state.db.lock();
    auto v = core::read(*db, core::settings::control_token);
    if (!v) return fail(v.error());
    stored = std::move(*v);
  }
  // A stored token is reused and the switch is left as it is; only the path for an empty one,
  // below, turns the control on.
  if (!stored.empty()) {
    state.control->set_token(stored);
    return stored;
  }

  const std::string token = new_token();
  {
    auto db = state.db.lock();
    if (auto w = core::write(*db, core::settings::control_token, token); !w) return fail(w.error());
    if (auto w = core::write(*db, core::settings::control_enabled, true); !w) return fail(w.error());
    // A row left empty gets the default port; a missing one stays missing.
    auto port = db::get_setting(*db, core::settings::control_port.key);
    if (!port) return fail(port.error());
    if (*port && (*port)->empty())
      if (auto w = core::write(*db, core::settings::control_port, core::settings::control_port.missing); !w)
        return fail(w.error());
  }
  // Reached only after the writes succeeded, so the hub never gets a new token that was not
  // stored.
  state.control->set_token(token);
  state.control->set_enabled(true);
  return token;
}

Status copy_dir_recursive(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return fail(ec.message());
  fs::directory_iterator it(source, ec);
  if (ec) return fail(ec.message());
  // A failed increment turns the iterator into the end iterator, so the loop stops quietly; the
  // check of ec after the loop is what reports it.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const auto& entry = *it;
    const auto to = target / entry.path().filename();
    // symlink_status looks at the link itself: a link to a file is copied as the file's content,
    // while a link to a folder reaches copy_file, which refuses it and ends the copy with an
    // error.
    const auto type = entry.symlink_status(ec).type();
    if (ec) return fail(ec.message());
    if (type == fs::file_type::directory) {
      if (auto copied = copy_dir_recursive(entry.path(), to); !copied) return copied;
      continue;
    }
    if (!fs::exists(to.parent_path(), ec)) {
      fs::create_directories(to.parent_path(), ec);
      if (ec) return fail(ec.message());
    }
    fs::copy_file(entry.path(), to, fs::copy_options::overwrite_existing, ec);
    if (ec) return fail(fmt::format("copy {}: {}", quoted(entry.path()), ec.message()));
  }
  if (ec) return fail(ec.message());
  return {};
}

Result<models::StreamDeckStatus> install_plugin(core::App& app, core::AppState& state) {
  const auto plugins = plugins_dir();
  if (!plugins) return fail(kUnavailable.install);
  std::error_code ec;
  fs::create_directories(*plugins, ec);
  if (ec) return fail("Create Plugins folder: " + ec.message());

  // Looked up before the old copy is removed, so a missing bundle leaves an installed plugin in
  // place.
  auto source = find_plugin_source(app);
  if (!source) return fail(source.error());

  const auto installed = *plugins / kPluginFolderName;
  // symlink_status also sees a dangling link. The old folder goes first because copying overwrites
  // files but never deletes those the new plugin lacks.
  if (fs::exists(fs::symlink_status(installed, ec))) {
    fs::remove_all(installed, ec);
    if (ec) return fail(fmt::format("remove {}: {}", quoted(installed), ec.message()));
  }
  if (auto copied = copy_dir_recursive(*source, installed); !copied) return fail(copied.error());

  auto token = ensure_token(state);
  if (!token) return fail(token.error());

  auto port = read_port(state);
  if (!port) return fail(port.error());
  {
    // ensure_token leaves the switch alone when it reuses a token, so it is stored here as well.
    auto db = state.db.lock();
    if (auto w = core::write(*db, core::settings::control_enabled, true); !w) return fail(w.error());
  }
  state.control->set_enabled(true);
  state.control->set_token(*token);

  if (auto written = write_connection_file(*port, *token); !written) return fail(written.error());
  return status(state);
}

Result<models::StreamDeckStatus> set_control_enabled(core::AppState& state, bool enabled) {
  if (!enabled) {
    {
      auto db = state.db.lock();
      if (auto w = core::write(*db, core::settings::control_enabled, false); !w) return fail(w.error());
    }
    state.control->set_enabled(false);
    return status(state);
  }

  auto token = ensure_token(state);
  if (!token) return fail(token.error());
  {
    auto db = state.db.lock();
    if (auto w = core::write(*db, core::settings::control_enabled, true); !w) return fail(w.error());
  }
  state.control->set_enabled(true);
  if (is_installed()) {
    auto port = read_port(state);
    if (!port) return fail(port.error());
    // The switch is on either way; a plugin folder that refuses the file gets it at the next install.
    (void)write_connection_file(*port, *token);
  }
  return status(state);
}

models::StreamDeckStatus status(core::AppState& state) {
  models::StreamDeckStatus s;
  const auto plugins = plugins_dir();
  s.supported = plugins.has_value();
  if (plugins) s.install_path = text::sanitize_utf8((*plugins / kPluginFolderName).string());
  s.installed = is_installed();

  {
    auto db = state.db.lock();
    s.control_enabled = core::read_or_missing(*db, core::settings::control_enabled);
    s.control_port = core::read_or_missing(*db, core::settings::control_port);
    s.has_token = !core::read_or_missing(*db, core::settings::control_token).empty();
  }
  // Asked of the hub, apart from the stored switch: control_enabled is the saved setting,
  // control_running says whether the hub is on without a failure.
  const auto failure = state.control->failure();
  s.control_running = state.control->enabled() && !failure;

  // The first match wins: with the switch on, a failure hides even a missing plugin; with it off,
  // the failure is not shown.
  if (failure && s.control_enabled)
    s.message = *failure;
  else if (!s.supported)
    s.message = kUnavailable.status;
  else if (!s.installed)
    s.message = "Plugin not installed. Click Install to add Wavelark actions to Stream Deck.";
  else if (s.control_enabled)
    s.message = "Installed. Restart Stream Deck if actions don’t appear, then find Wavelark in the action list.";
  else
    s.message = "Plugin installed. Enable the control API so Stream Deck can reach Wavelark.";
  return s;
}

}  // namespace wavelark::streamdeck
