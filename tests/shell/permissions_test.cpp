// The permission set of the window "main" and the opener's URL scope.
#include <gtest/gtest.h>

#include "shell/permissions.hpp"

namespace wavelark::shell {
namespace {

// The count pins the size of the whole set, so a grant added or dropped fails here even when
// neither list below names it. The lists then sample both sides: 24 of the 115 granted keys, and
// keys that must stay refused.
TEST(Permissions, GrantsExactlyTheSetToMainOnly) {
  EXPECT_EQ(allowed_operation_count(), 115u);
  // Each granted key is asked for three window labels. "Main" differs from "main" only in case, so
  // the label has to match exactly and a grant never carries over to another window.
  for (const char* key : {"plugin:event|listen",
                          "plugin:event|unlisten",
                          "plugin:dialog|open",
                          "plugin:dialog|save",
                          "plugin:dialog|message",
                          "plugin:opener|open_url",
                          "plugin:opener|reveal_item_in_dir",
                          "plugin:autostart|is_enabled",
                          "plugin:autostart|enable",
                          "plugin:autostart|disable",
                          "plugin:window|close",
                          "plugin:window|hide",
                          "plugin:window|show",
                          "plugin:window|set_focus",
                          "plugin:window|inner_size",
                          "plugin:app|version",
                          "plugin:app|quit",
                          "plugin:app|has_tray",
                          "plugin:fs|read_text_file",
                          "plugin:fs|write",
                          "plugin:tray|set_tooltip",
                          "plugin:resources|close",
                          "plugin:menu|set_as_help_menu_for_nsapp",
                          "plugin:path|resolve_directory"}) {
    EXPECT_TRUE(is_allowed(key, "main")) << key;
    EXPECT_FALSE(is_allowed(key, "other")) << key;
    EXPECT_FALSE(is_allowed(key, "Main")) << key;
  }
  // The first rows are well-formed keys outside the set, some of them next to granted ones. The
  // later ones are near misses of "plugin:dialog|open": other case in either half, a trailing
  // blank, a half or the prefix left out, a third part. None may be trimmed or folded into a
  // granted key.
  for (const char* key : {"plugin:window|set_title",
                          "plugin:window|set_size",
                          "plugin:window|set_always_on_top",
                          "plugin:window|create",
                          "plugin:webview|create_webview",
                          "plugin:dialog|confirm",
                          "plugin:dialog|ask",
                          "plugin:opener|open_path",
                          "plugin:fs|remove",
                          "plugin:fs|rename",
                          "plugin:fs|mkdir_all",
                          "plugin:fs|watch",
                          "plugin:shell|execute",
                          "plugin:Dialog|open",
                          "plugin:dialog|Open",
                          "plugin:dialog|open ",
                          "plugin:dialog",
                          "plugin:|open",
                          "dialog|open",
                          "plugin:dialog|open|x",
                          "get_status",
                          ""}) {
    EXPECT_FALSE(is_allowed(key, "main")) << key;
  }
  // The text repeats the key in full, so a changed wording or a shortened key fails.
  EXPECT_EQ(acl_refusal("plugin:window|set_title"), "Command plugin:window|set_title not allowed by ACL");
}

TEST(Permissions, PatternsCoverTheWholeText) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"https://*", "https://dev.twitch.tv/console", true},
      {"https://*", "https://", true},
      {"https://*", "http://x", false},
      {"https://*", " https://x", false},
      {"https://*", "HTTPS://x", false},
      {"mailto:*", "mailto:a@b", true},
      {"tel:*", "tel:+1", true},
      {"a*b*c", "aXbYc", true},
      {"a*b*c", "aXbYcZ", false},
      {"a*c", "abcbc", true},
      {"*", "", true},
      {"", "", true},
      {"", "x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(matches_pattern(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
}

TEST(Permissions, OpenerRefusesOtherSchemesAndNamedPrograms) {
  // With no program named, the scheme alone separates these URLs from the first refused rows.
  for (const char* ok : {"https://id.twitch.tv/activate?code=ABC", "http://127.0.0.1:1919/", "mailto:x@y", "tel:123"})
    EXPECT_TRUE(check_open_url(ok, std::nullopt)) << ok;
  struct Case {
    const char* url;
    // A named program is refused whatever the URL: the last row pairs an https address with
    // "firefox", and the program joins the error text.
    std::optional<std::string> with;
    const char* text;
  } refused[] = {
      {"file:///etc/passwd", std::nullopt, "Not allowed to open url file:///etc/passwd"},
      {"javascript:alert(1)", std::nullopt, "Not allowed to open url javascript:alert(1)"},
      {"ftp://x", std::nullopt, "Not allowed to open url ftp://x"},
      {"", std::nullopt, "Not allowed to open url "},
      {"https://example.com", std::string("firefox"), "Not allowed to open url https://example.com with firefox"},
  };
  for (const auto& c : refused) {
    auto r = check_open_url(c.url, c.with);
    // The error may only be read from a failed result, so an accepted URL ends the test here.
    ASSERT_FALSE(r) << c.url;
    EXPECT_EQ(r.error(), c.text);
  }
}

}  // namespace
}  // namespace wavelark::shell
