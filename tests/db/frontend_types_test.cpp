// The window's TypeScript declarations of the records are written by hand; this reads them and holds their
// keys to the record declarations, so a key added, renamed or moved on one side only fails here.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "db/records.hpp"
#include "support/source_file.hpp"

namespace {

using namespace wavelark;
using Keys = std::vector<std::string>;

// Every `export interface Name { ... }` of the file: its field names in order (comments skipped).
std::map<std::string, Keys> interfaces(const std::string& text) {
  static const std::regex open(R"(^export interface (\w+) \{\s*$)");
  static const std::regex field(R"(^\s+(\w+)\??:)");
  std::map<std::string, Keys> out;
  std::istringstream lines(text);
  std::string line;
  Keys* current = nullptr;
  std::smatch m;
  while (std::getline(lines, line)) {
    if (current && line.starts_with("}")) {
      current = nullptr;
    } else if (!current && std::regex_match(line, m, open)) {
      current = &out[m[1].str()];
    } else if (current && std::regex_search(line, m, field)) {
      current->push_back(m[1].str());
    }
  }
  return out;
}

TEST(FrontendTypes, InterfacesParse) {
  const auto found = interfaces(
      "export interface A {\n  id: string;\n  // note: not a key\n  /** x: y */\n  mediaId?: string | null;\n}\n"
      "export type B = string;\nexport interface C {\n  on: boolean;\n}\n");
  EXPECT_EQ(found, (std::map<std::string, Keys>{{"A", {"id", "mediaId"}}, {"C", {"on"}}}));
}

TEST(FrontendTypes, RecordKeysMatchTheDeclarations) {
  const auto text = test_support::read_source_file("frontend/src/ipc/types.ts");
  ASSERT_TRUE(text) << "cannot read frontend/src/ipc/types.ts";
  const auto found = interfaces(*text);
  db::for_each_record(db::Records{}, [&]<class R>(std::type_identity<R>) {
    const auto& t = db::table_of<R>();
    Keys declared;
    for (const auto& c : t.columns) declared.emplace_back(c.field.key);
    auto it = found.find(std::string(t.type_name));
    ASSERT_NE(it, found.end()) << "no interface " << t.type_name << " in types.ts";
    EXPECT_EQ(it->second, declared) << t.type_name;
  });
}

}  // namespace
