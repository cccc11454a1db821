/*
 * Checks how the addresses of the Twitch services are chosen: built-in defaults, overrides from
 * named variables, and refusal of an override that would not use TLS or has a bad port. Most tests
 * go through with(), which feeds Endpoints::from a lookup over a map and so stays independent of
 * the process environment. Only the last test sets real variables and calls from_env().
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "twitch/endpoints.hpp"

namespace wavelark::twitch {
namespace {

// The lookup captures env by reference, so it is valid only while this function runs. It hands
// over an empty value as it is, which leaves it to Endpoints::from to treat empty as unset.
Result<Endpoints> with(std::map<std::string, std::string> env) {
  return Endpoints::from([&](std::string_view name) -> std::optional<std::string> {
    auto it = env.find(std::string(name));
    if (it == env.end()) return std::nullopt;
    return it->second;
  });
}

TEST(Endpoints, DefaultsAreTwitch) {
  auto e = with({});
  ASSERT_TRUE(e) << e.error();
  EXPECT_EQ(e->oauth_url, "https://id.twitch.tv/oauth2");
  EXPECT_EQ(e->helix_url, "https://api.twitch.tv/helix");
  EXPECT_EQ(e->irc_host, "irc.chat.twitch.tv");
  EXPECT_EQ(e->irc_port, 6697);
  EXPECT_EQ(e->eventsub_url, "wss://eventsub.wss.twitch.tv/ws");
  EXPECT_EQ(e->gql_url, "https://gql.twitch.tv/gql");
}

TEST(Endpoints, OverridesApply) {
  // The trailing slash is dropped. The scheme is matched in any letter case but kept as written.
  auto e = with({{"WAVELARK_TWITCH_OAUTH_URL", "https://127.0.0.1:8443/oauth2/"},
                 {"WAVELARK_TWITCH_HELIX_URL", "HTTPS://localhost:9/helix"},
                 {"WAVELARK_TWITCH_IRC", "127.0.0.1:7000"},
                 {"WAVELARK_TWITCH_EVENTSUB_URL", "wss://127.0.0.1:8443/ws"},
                 {"WAVELARK_TWITCH_GQL_URL", ""}});
  ASSERT_TRUE(e) << e.error();
  EXPECT_EQ(e->oauth_url, "https://127.0.0.1:8443/oauth2");
  EXPECT_EQ(e->helix_url, "HTTPS://localhost:9/helix");
  EXPECT_EQ(e->irc_host, "127.0.0.1");
  EXPECT_EQ(e->irc_port, 7000);
  EXPECT_EQ(e->eventsub_url, "wss://127.0.0.1:8443/ws");
  EXPECT_EQ(e->gql_url, "https://gql.twitch.tv/gql");  // empty counts as unset
}

TEST(Endpoints, IrcAddressForms) {
  struct Case {
    const char* value;
    const char* host;
    int port;
  } cases[] = {{"ircs://chat.test:6698", "chat.test", 6698},
               {"chat.test", "chat.test", 6697},
               {"[::1]:7000", "::1", 7000},
               {"IRCS://chat.test", "chat.test", 6697}};
  for (const auto& c : cases) {
    auto e = with({{"WAVELARK_TWITCH_IRC", c.value}});
    ASSERT_TRUE(e) << c.value << ": " << e.error();
    EXPECT_EQ(e->irc_host, c.host) << c.value;
    EXPECT_EQ(e->irc_port, c.port) << c.value;
  }
}

TEST(Endpoints, RefusesAddressesWithoutTls) {
  const std::pair<const char*, const char*> cases[] = {
      {"WAVELARK_TWITCH_OAUTH_URL", "http://127.0.0.1/oauth2"},
      {"WAVELARK_TWITCH_HELIX_URL", "wss://127.0.0.1/helix"},
      {"WAVELARK_TWITCH_EVENTSUB_URL", "ws://127.0.0.1/ws"},
      {"WAVELARK_TWITCH_EVENTSUB_URL", "https://127.0.0.1/ws"},
      {"WAVELARK_TWITCH_GQL_URL", "127.0.0.1/gql"},
      {"WAVELARK_TWITCH_IRC", "irc://127.0.0.1:6667"},
      {"WAVELARK_TWITCH_IRC", "127.0.0.1:0"},
      {"WAVELARK_TWITCH_IRC", "127.0.0.1:http"},
  };
  for (const auto& [var, value] : cases) {
    auto e = with({{var, value}});
    ASSERT_FALSE(e) << var << "=" << value;
    EXPECT_NE(e.error().find(var), std::string::npos) << e.error();
  }
}

TEST(Endpoints, ReadsTheEnvironment) {
  setenv("WAVELARK_TWITCH_IRC", "localhost:1234", 1);
  auto e = Endpoints::from_env();
  // The variable is removed before the assertion, because a failing ASSERT returns at once and
  // would leave it set for later tests in the process.
  unsetenv("WAVELARK_TWITCH_IRC");
  ASSERT_TRUE(e) << e.error();
  EXPECT_EQ(e->irc_port, 1234);
  setenv("WAVELARK_TWITCH_GQL_URL", "http://x/gql", 1);
  EXPECT_FALSE(Endpoints::from_env());
  unsetenv("WAVELARK_TWITCH_GQL_URL");
}

}  // namespace
}  // namespace wavelark::twitch
