#include "streamdeck/streamdeck.hpp"

#include <fmt/format.h>

#include "app/settings.hpp"
#include "common/text.hpp"
#include "common/uuid.hpp"
#include "control/control_hub.hpp"
#include "db/connection.hpp"

namespace wavelark::streamdeck {
namespace fs = std::filesystem;

namespace {

constexpr std::uint16_t kDefaultPort = 1920;

std::uint16_t port_of(const std::optional<std::string>& stored) {
  return stored ? app::parse_port(*stored).value_or(kDefaultPort) : kDefaultPort;
}

Result<std::uint16_t> read_port(app::AppState& state) {
  auto db = state.db.lock();
  auto v = db::get_setting(*db, "stream_deck_control_port");
  if (!v) return fail(v.error());
  return port_of(*v);
}

// Where the bundled plugin lies: the resource folder first; then, for runs from a source checkout, the
// working directory's resources, the checkout folder below it, and the checkout folder beside it.
Result<fs::path> find_plugin_source(app::App& app) {
  const fs::path tail = fs::path("streamdeck") / kPluginFolderName;
  const fs::path candidates[] = {
      app.shell().resource_dir() / tail,
      fs::path("resources") / tail,
      fs::path("wavelark") / "resources" / tail,
      fs::path("..") / "wavelark" / "resources" / tail,
  };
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
  for (unsigned char c : p.string()) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{{{:x}}}", c);
        else out.push_back(static_cast<char>(c));
    }
  }
  return out + "\"";
}

Result<std::string> ensure_token(app::AppState& state) {
  std::string stored;
  {
    auto db = state.db.lock();
    auto v = db::get_setting(*db, "stream_deck_token");
    if (!v) return fail(v.error());
    stored = v->value_or(std::string());
  }
  if (!stored.empty()) {
    state.control->set_token(stored);
    return stored;
  }

  const std::string token = new_token();
  {
    auto db = state.db.lock();
    if (auto w = db::set_setting(*db, "stream_deck_token", token); !w) return fail(w.error());
    if (auto w = db::set_setting(*db, "stream_deck_control_enabled", "1"); !w) return fail(w.error());
    auto port = db::get_setting(*db, "stream_deck_control_port");
    if (!port) return fail(port.error());
    if (*port && (*port)->empty())
      if (auto w = db::set_setting(*db, "stream_deck_control_port", std::to_string(kDefaultPort)); !w)
        return fail(w.error());
  }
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
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const auto& entry = *it;
    const auto to = target / entry.path().filename();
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

Result<models::StreamDeckStatus> install_plugin(app::App& app, app::AppState& state) {
  const auto plugins = plugins_dir();
  if (!plugins) return fail(kUnavailable.install);
  std::error_code ec;
  fs::create_directories(*plugins, ec);
  if (ec) return fail("Create Plugins folder: " + ec.message());

  auto source = find_plugin_source(app);
  if (!source) return fail(source.error());

  const auto installed = *plugins / kPluginFolderName;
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
    auto db = state.db.lock();
    if (auto w = db::set_setting(*db, "stream_deck_control_enabled", "1"); !w) return fail(w.error());
  }
  state.control->set_enabled(true);
  state.control->set_token(*token);

  if (auto written = write_connection_file(*port, *token); !written) return fail(written.error());
  return status(state);
}

Result<models::StreamDeckStatus> set_control_enabled(app::AppState& state, bool enabled) {
  if (!enabled) {
    {
      auto db = state.db.lock();
      if (auto w = db::set_setting(*db, "stream_deck_control_enabled", "0"); !w) return fail(w.error());
    }
    state.control->set_enabled(false);
    return status(state);
  }

  auto token = ensure_token(state);
  if (!token) return fail(token.error());
  {
    auto db = state.db.lock();
    if (auto w = db::set_setting(*db, "stream_deck_control_enabled", "1"); !w) return fail(w.error());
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

models::StreamDeckStatus status(app::AppState& state) {
  models::StreamDeckStatus s;
  const auto plugins = plugins_dir();
  s.supported = plugins.has_value();
  if (plugins) s.install_path = text::sanitize_utf8((*plugins / kPluginFolderName).string());
  s.installed = is_installed();

  std::optional<std::string> enabled, port, token;
  {
    auto db = state.db.lock();
    auto read = [&](const char* key) -> std::optional<std::string> {
      auto v = db::get_setting(*db, key);
      return v ? *v : std::nullopt;
    };
    enabled = read("stream_deck_control_enabled");
    port = read("stream_deck_control_port");
    token = read("stream_deck_token");
  }
  s.control_enabled = enabled == "1";
  s.control_port = port_of(port);
  s.has_token = token && !token->empty();
  s.control_running = state.control->enabled();

  if (!s.supported) s.message = kUnavailable.status;
  else if (!s.installed) s.message = "Plugin not installed. Click Install to add Wavelark actions to Stream Deck.";
  else if (s.control_enabled)
    s.message = "Installed. Restart Stream Deck if actions don’t appear, then find Wavelark in the action list.";
  else s.message = "Plugin installed. Enable the control API so Stream Deck can reach Wavelark.";
  return s;
}

}  // namespace wavelark::streamdeck
