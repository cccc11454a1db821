// The app-name check: length, the login candidate, the GQL lookup and the five outcomes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "support.hpp"
#include "twitch/name_check.hpp"

namespace wavelark::twitch::auth {
namespace {

using fake::reply;

constexpr const char* kGql = "POST /gql";
const std::string kUnchecked =
    "Twitch can’t verify this style of app name ahead of time. If Create fails, try a shorter unique name "
    "(letters/numbers) that includes your channel.";
const std::string kUnknown =
    "Couldn’t reach Twitch to check. You can continue — if the name is taken when you Create, pick another.";

// Members are initialised in declaration order, so http has to stay above ctx, whose initialiser
// copies the pointer. Both then share one client, which lets a test script answers and read the
// log through http.
struct NameCheckFixture {
  std::shared_ptr<fake::ScriptedHttp> http = std::make_shared<fake::ScriptedHttp>();
  AuthContext ctx{.http = http,
                  .secrets = std::make_shared<platform::MemorySecretStore>(),
                  .endpoints = {.gql_url = "https://gql.test/gql"},
                  .gql_client_id = "gql-client"};
};

TEST(AppNameCandidate, Examples) {
  // Spaces and inner hyphens each become one underscore without collapsing, so the three
  // characters between the letters of "a - b" give three underscores. Hyphens at the ends leave
  // nothing behind, and underscores already in the name, non-ASCII letters and punctuation are
  // dropped, which can leave an empty candidate.
  const std::pair<const char*, const char*> cases[] = {
      {"My Cool-Bot", "my_cool_bot"},
      {"Cool_Bot", "coolbot"},
      {"--abcd--", "abcd"},
      {"Ünïcode Bot", "ncode_bot"},
      {"!!!", ""},
      {"a - b", "a___b"},
  };
  for (const auto& [name, candidate] : cases) EXPECT_EQ(app_name_candidate(name), candidate) << name;
}

// One row drives both sides of the check: answer decides what is scripted and how many requests
// are expected, and the other fields are compared exactly with the result.
struct Case {
  const char* name;
  std::optional<fake::Answer> answer;  // none: no request may be made
  std::string status;
  std::string message;
  std::optional<std::string> suggested;
};

TEST(CheckAppName, Outcomes) {
  const std::string invalid = "Name must be between 3 and 100 characters.";
  // The unchecked rows have a candidate that is too short, too long or empty, so they expect no
  // request. Their suggestion is built from the name: "Stream Team Alpha…" keeps its first 12
  // letters, "StreamTeamAl", plus "Bot", and a name with nothing usable falls back to
  // "MyChannelBot". A non-string displayName is replaced by the candidate in the message. When
  // "data" appears twice the later one counts, so the user in the first is ignored.
  const Case cases[] = {
      {"ab", {}, "invalid", invalid, {}},
      {"   ab   ", {}, "invalid", invalid, {}},
      {"", {}, "invalid", invalid, {}},
      {"abc!", {}, "unchecked", kUnchecked, "abcBot"},
      {"Stream Team Alpha 2024 Extra Long Name Here", {}, "unchecked", kUnchecked, "StreamTeamAlBot"},
      {"!!!", {}, "unchecked", kUnchecked, "MyChannelBot"},
      {"äöü", {}, "unchecked", kUnchecked, "MyChannelBot"},
      {"My Cool-Bot",
       reply(200, R"({"data":{"user":null}})"),
       "available",
       "No Twitch account uses “my_cool_bot” — good unique choice for your app name.",
       {}},
      {"Cool_Bot",
       reply(200, R"({"errors":[{"message":"bad"}]})"),
       "available",
       "No Twitch account uses “coolbot” — good unique choice for your app name.",
       {}},
      {"  coolbot  ", reply(200, R"({"data":{"user":{"id":"1","login":"coolbot","displayName":"CoolBot"}}})"), "taken",
       "“CoolBot” is already a Twitch username. App names are separate, but for uniqueness try adding your channel "
       "name.",
       "coolbot_bot"},
      {"coolbot", reply(200, R"({"data":{"user":{"id":"1","displayName":7}}})"), "taken",
       "“coolbot” is already a Twitch username. App names are separate, but for uniqueness try adding your channel "
       "name.",
       "coolbot_bot"},
      {"coolbot", reply(200, R"({"data":{"user":5}})"), "taken",
       "“coolbot” is already a Twitch username. App names are separate, but for uniqueness try adding your channel "
       "name.",
       "coolbot_bot"},
      // whatever else the answer holds is skipped, however deep
      {"coolbot",
       reply(200,
             R"({"extensions":)" + std::string(100000, '[') + std::string(100000, ']') + R"(,"data":{"user":null}})"),
       "available",
       "No Twitch account uses “coolbot” — good unique choice for your app name.",
       {}},
      {"coolbot",
       reply(200, R"({"data":{"user":{"displayName":"A"}},"data":[]})"),
       "available",
       "No Twitch account uses “coolbot” — good unique choice for your app name.",
       {}},
      {"coolbot", reply(400, "bad request"), "unknown", kUnknown, "coolbot_bot"},
      {"coolbot", reply(500, "{}"), "unknown", kUnknown, "coolbot_bot"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each row starts with an empty log and script, so the request total below
    // belongs to this row alone.
    NameCheckFixture f;
    // Rows without an answer leave the route unscripted, so an unexpected lookup comes back as an
    // error and stops the test at the assertion below.
    if (c.answer) f.http->script(kGql, {*c.answer});
    auto got = fake::run(check_app_name_hint(f.ctx, c.name));
    ASSERT_TRUE(got) << got.error();
    // Only a bad length clears ok; taken, unchecked and unknown still let the user continue.
    EXPECT_EQ(got->ok, c.status != "invalid");
    EXPECT_EQ(got->status, c.status);
    EXPECT_EQ(got->message, c.message);
    EXPECT_EQ(got->suggested, c.suggested);
    EXPECT_EQ(f.http->total(), c.answer ? 1u : 0u);
  }
}

TEST(CheckAppName, LengthCountsBytesAfterTrimming) {
  NameCheckFixture f;
  // The three names below expect no lookup. With this answer in place, an unwanted one would show
  // up as the wrong status, not as a transport error.
  f.http->script(kGql, {reply(200, R"({"data":{"user":null}})")});
  EXPECT_EQ(fake::run(check_app_name_hint(f.ctx, std::string(101, 'a')))->status, "invalid");
  // The raw text is 102 bytes, but trimming brings it to the permitted 100; it is then too long
  // for a login and so stays unchecked.
  EXPECT_EQ(fake::run(check_app_name_hint(f.ctx, " " + std::string(100, 'a') + " "))->status, "unchecked");
  EXPECT_EQ(fake::run(check_app_name_hint(f.ctx, "éé"))->status, "unchecked") << "4 bytes pass the length test";
}

TEST(CheckAppName, TheLookupRequest) {
  NameCheckFixture f;
  f.http->script(kGql, {reply(200, R"({"data":{"user":null}})")});
  ASSERT_TRUE(fake::run(check_app_name_hint(f.ctx, "My Cool-Bot")));
  // at(0) throws if no request was logged, so the checks below cannot run on a missing one.
  auto request = f.http->requests(kGql).at(0);
  EXPECT_EQ(request.url, "https://gql.test/gql");
  EXPECT_EQ(fake::header(request, "Client-ID"), "gql-client");
  EXPECT_EQ(request.content_type, "application/json");
  // Comparing parsed JSON ignores spacing in the body, while the query string itself must match
  // exactly, with the candidate as login and not the typed name.
  EXPECT_EQ(nlohmann::json::parse(request.body),
            nlohmann::json({{"query", R"(query { user(login: "my_cool_bot") { id login displayName } })"}}));
}

TEST(CheckAppName, FailsOnlyWhenTheLookupCannotBeMadeOrRead) {
  NameCheckFixture f;
  // Each call below consumes one answer in this order, so calls and answers must be kept in step.
  // Unlike the 400 and 500 replies above, which give an "unknown" result, these make the whole
  // check fail.
  f.http->script(kGql, {fake::broken("connection refused"), reply(200, "<html>"),
                        reply(200, R"({"data":{"user":{"displayName":"x"}})"), reply(200, R"({"data":null} x)")});
  EXPECT_EQ(fake::run(check_app_name_hint(f.ctx, "coolbot")).error(), "connection refused");
  // An unreadable answer is described by the same JSON reader as every other one.
  EXPECT_EQ(fake::run(check_app_name_hint(f.ctx, "coolbot")).error(), "expected value at line 1 column 1");
  // The body is 36 characters long and lacks its outermost closing brace, so the reader runs out
  // of input at column 36.
  EXPECT_EQ(fake::run(check_app_name_hint(f.ctx, "coolbot")).error(),
            "EOF while parsing an object at line 1 column 36");
  // The object closes at column 13 and a space follows, which puts the stray x at column 15.
  EXPECT_EQ(fake::run(check_app_name_hint(f.ctx, "coolbot")).error(), "trailing characters at line 1 column 15");
}

TEST(NameCheckResultJson, KeysInOrderWithNullSuggestion) {
  // The text is compared as a string, so key order matters, and an absent suggestion must be
  // written as null, not left out.
  EXPECT_EQ(
      to_json({false, "invalid", "Name must be between 3 and 100 characters.", std::nullopt}),
      R"({"ok":false,"status":"invalid","message":"Name must be between 3 and 100 characters.","suggested":null})");
  EXPECT_EQ(to_json({true, "taken", "m", "x_bot"}),
            R"({"ok":true,"status":"taken","message":"m","suggested":"x_bot"})");
}

TEST(GqlClientIdSetting, DefaultAndEnvironmentOverride) {
  // An override inherited from the calling environment would hide the default.
  unsetenv("WAVELARK_TWITCH_GQL_CLIENT_ID");
  EXPECT_EQ(gql_client_id_setting(), "kimne78kx3ncx6brgo4mv6wki5h1ko");
  EXPECT_EQ(gql_client_id_setting().size(), 30u);
  setenv("WAVELARK_TWITCH_GQL_CLIENT_ID", "override-id", 1);
  EXPECT_EQ(gql_client_id_setting(), "override-id");
  // The context picks up the setting when it is constructed, so one made after setenv sees the
  // override.
  EXPECT_EQ(AuthContext{}.gql_client_id, "override-id");
  // The environment is shared by the whole process; a leftover override would reach later tests.
  unsetenv("WAVELARK_TWITCH_GQL_CLIENT_ID");
}

}  // namespace
}  // namespace wavelark::twitch::auth
