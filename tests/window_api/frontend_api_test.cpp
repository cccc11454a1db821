// The window's api.ts is written by hand: this reads the command names it sends and holds them to the
// command table, so a command renamed or removed on one side only fails here rather than in the window.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "support/source_file.hpp"
#include "window_api/command_table.hpp"

namespace wavelark::window_api {
namespace {

struct Sent {
  std::set<std::string> names;  // the literal first arguments of invokeCommand
  int calls = 0;                // every invokeCommand call
  int unnamed = 0;              // the calls whose first argument is not a string literal
};

// The names a TypeScript source sends through invokeCommand. A call whose first argument is not a string
// literal counts as unnamed, so such a call cannot slip past the check unseen.
Sent sent_commands(const std::string& text) {
  static const std::regex call(R"re(\binvokeCommand\s*(<[^()]*?>)?\s*\(\s*("([^"]*)")?)re");
  Sent out;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), call); it != std::sregex_iterator(); ++it) {
    ++out.calls;
    if ((*it)[2].matched)
      out.names.insert((*it)[3].str());
    else
      ++out.unnamed;
  }
  return out;
}

TEST(FrontendApi, SentCommandsParse) {
  const Sent found = sent_commands(
      "import { invokeCommand } from \"./invoke\";\n"
      "  a: () => invokeCommand<X | null>(\"get_a\"),\n"
      "  b: (n: number) =>\n    invokeCommand<Record<string, Y>[]>(\n      \"list_b\", { n }),\n"
      "  c: () => invokeCommand(\"get_a\"),\n"
      "  d: (name: string) => invokeCommand<null>(name),\n");
  EXPECT_EQ(found.names, (std::set<std::string>{"get_a", "list_b"}));
  EXPECT_EQ(found.calls, 4);
  EXPECT_EQ(found.unnamed, 1);
}

TEST(FrontendApi, EveryCommandTheWindowSendsIsInTheTable) {
  const auto text = test_support::read_source_file("frontend/src/ipc/api.ts");
  ASSERT_TRUE(text) << "cannot read frontend/src/ipc/api.ts";
  const Sent sent = sent_commands(*text);

  std::set<std::string> table;
  for (const Row& row : command_table()) table.emplace(row.name);

  ASSERT_FALSE(sent.names.empty()) << "no invokeCommand call found in api.ts";
  // A name built at run time cannot be checked: api.ts sends literal names only.
  EXPECT_EQ(sent.unnamed, 0);
  for (const std::string& name : sent.names) EXPECT_TRUE(table.contains(name)) << name << " is not a command";
}

}  // namespace
}  // namespace wavelark::window_api
