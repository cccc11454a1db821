/*
 * Decides which shell calls a page may make and which URLs the opener accepts. A key is split into
 * area and operation and looked up in one constant table; a URL is tried against a short list of
 * patterns by a small glob matcher. Both tests compare exact text and refuse what they do not
 * find, so a new operation is refused until its name stands in the table. The table is built on
 * first use and then only read.
 */
#include "shell/permissions.hpp"

#include <algorithm>
#include <array>

namespace wavelark::shell {

namespace {

// The list does not own its names: they live as long as the table because that is static and
// filled in place from braces.
struct Area {
  std::string_view name;
  std::initializer_list<std::string_view> operations;
};

// The union of the grants of the window "main". Everything outside it is refused.
const std::array<Area, 13>& areas() {
  static const std::array<Area, 13> kAreas{{
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
        "version", "shell_version", "quit", "has_tray"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"window",
       {"activity_name",
        "available_monitors",
        "close",
        "current_monitor",
        "cursor_position",
        "get_all_windows",
        "hide",
        "inner_position",
        "inner_size",
        "internal_toggle_maximize",
        "is_always_on_top",
        "is_closable",
        "is_decorated",
        "is_enabled",
        "is_focused",
        "is_fullscreen",
        "is_maximizable",
        "is_maximized",
        "is_minimizable",
        "is_minimized",
        "is_resizable",
        "is_visible",
        "monitor_from_point",
        "outer_position",
        "outer_size",
        "primary_monitor",
        "scale_factor",
        "scene_identifier",
        "set_focus",
        "show",
        "theme",
        "title"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"resources", {"close"}},
      {"dialog", {"message", "open", "save"}},
      {"opener", {"open_url", "reveal_item_in_dir"}},
      {"autostart", {"enable", "disable", "is_enabled"}},
      {"fs",
       {"exists", "mkdir", "read", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
        "read_text_file_lines_next", "write"}},
  }};
  return kAreas;
}

constexpr std::array<std::string_view, 4> kOpenerScope{"mailto:*", "tel:*", "http://*", "https://*"};

}  // namespace

bool is_allowed(std::string_view key, std::string_view window_label) {
  if (window_label != kMainWindow) return false;
  constexpr std::string_view prefix = "plugin:";
  if (key.substr(0, prefix.size()) != prefix) return false;
  key.remove_prefix(prefix.size());
  // "plugin:dialog|open" is "dialog|open" by now, so the bar at 6 gives area "dialog" and
  // operation "open". Only the first bar splits: "dialog|open|x" asks for "open|x", which is not
  // in the table.
  const auto bar = key.find('|');
  if (bar == std::string_view::npos) return false;
  const auto area = key.substr(0, bar), op = key.substr(bar + 1);
  // Area names are unique in the table, so the first match settles the answer and an unknown
  // operation in a known area ends the search.
  for (const auto& a : areas())
    if (a.name == area) return std::find(a.operations.begin(), a.operations.end(), op) != a.operations.end();
  return false;
}

std::string acl_refusal(std::string_view key) { return "Command " + std::string(key) + " not allowed by ACL"; }

std::size_t allowed_operation_count() {
  std::size_t n = 0;
  // Counts per area: "close" stands under both "window" and "resources" and adds two.
  for (const auto& a : areas()) n += a.operations.size();
  return n;
}

bool matches_pattern(std::string_view pattern, std::string_view text) {
  // Greedy glob with backtracking to the last "*".
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // On a mismatch the last star takes one more character and matching resumes behind it. With
      // "*ab" and "aab", the second "a" fails against "b", so the star takes the first "a" and
      // "ab" then matches the rest.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

Status check_open_url(std::string_view url, const std::optional<std::string>& with) {
  // A named program is refused before the URL is looked at, even when the name is an empty string.
  if (with) return fail("Not allowed to open url " + std::string(url) + " with " + *with);
  for (auto pattern : kOpenerScope)
    if (matches_pattern(pattern, url)) return {};
  return fail("Not allowed to open url " + std::string(url));
}

}  // namespace wavelark::shell
