// Launch at login through the XDG autostart entry.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "shell/autostart.hpp"

namespace wavelark::shell::autostart {
namespace {

namespace fs = std::filesystem;

// Drives enable, disable and is_enabled against a temporary directory and reads the written entry
// back as plain text. Each test that touches the disk owns its own AutostartDir, whose constructor
// makes a unique folder and whose destructor deletes the tree, so no state passes between tests.
// The quoting test works on returned strings alone.
struct AutostartDir {
  fs::path path;
  AutostartDir() {
    // mkdtemp overwrites the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/wavelark-autostart-XXXXXX";
    path = ::mkdtemp(pattern);
  }
  ~AutostartDir() {
    std::error_code ec;
    // The error_code overload reports a failed removal through ec; a filesystem exception leaving
    // a destructor would end the whole test program.
    fs::remove_all(path, ec);
  }
};

std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Autostart, EnableWritesAnEntryThatDisableRemoves) {
  AutostartDir home;
  EXPECT_FALSE(is_enabled(home.path));
  ASSERT_TRUE(enable(home.path, "/opt/wavelark/bin/wavelark"));
  const fs::path entry = home.path / "autostart" / "com.wavelark.desktop.desktop";
  ASSERT_TRUE(fs::exists(entry));
  const std::string text = read(entry);
  // rfind limited to position 0 can match only at the very start, so this is a prefix test: the
  // group header must be the first line.
  EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
  EXPECT_NE(text.find("\nName=Wavelark\n"), std::string::npos);
  EXPECT_NE(text.find("\nExec=\"/opt/wavelark/bin/wavelark\"\n"), std::string::npos);
  EXPECT_TRUE(is_enabled(home.path));
  ASSERT_TRUE(enable(home.path, "/opt/wavelark/bin/wavelark"));  // again: still one entry
  EXPECT_TRUE(is_enabled(home.path));
  ASSERT_TRUE(disable(home.path));
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_FALSE(is_enabled(home.path));
  EXPECT_TRUE(disable(home.path));  // nothing to remove is no failure
}

TEST(Autostart, AnEntrySwitchedOffByTheDesktopCountsAsOff) {
  AutostartDir home;
  ASSERT_TRUE(enable(home.path, "/usr/bin/wavelark"));
  // Appending keeps what enable wrote, so the file still exists and is_enabled has to look at its
  // content. The temporary stream closes at the end of the statement, before the check reads the
  // file.
  std::ofstream(entry_path(home.path), std::ios::app) << "Hidden=true\n";
  EXPECT_FALSE(is_enabled(home.path));
}

TEST(Autostart, ExecPathsAreQuotedSoTheyStayOneArgument) {
  struct Case {
    const char* path;
    const char* exec;
  } cases[] = {
      {"/usr/bin/wavelark", R"("/usr/bin/wavelark")"},   {"/home/a b/wavelark", R"("/home/a b/wavelark")"},
      {"/x/$HOME/`id`/w", R"("/x/\\$HOME/\\`id\\`/w")"}, {"/x/\"q\"/w", R"("/x/\\"q\\"/w")"},
      {"/x/back\\slash", R"("/x/back\\\\slash")"},       {"/x/100%/w", R"("/x/100%%/w")"},
  };
  // Two layers of escaping add up: a dollar sign gains two backslashes, a single backslash in the
  // path becomes four, and a percent sign is doubled.
  for (const auto& c : cases) EXPECT_EQ(quote_exec_argument(c.path), c.exec) << c.path;
  // A line break in the path cannot start a new key.
  EXPECT_EQ(desktop_entry("/x/a\nHidden=true").find("\nHidden=true"), std::string::npos);
}

}  // namespace
}  // namespace wavelark::shell::autostart
