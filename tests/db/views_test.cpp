/*
 * Pins the JSON that to_json writes for the view types, mostly as whole strings, so key names, key
 * order, escaping and the null for an absent optional are all fixed. Where a test changes a few
 * fields of a record already compared in full, it searches for just the changed part.
 */
#include "db/views.hpp"

#include <gtest/gtest.h>

namespace {

using namespace wavelark::models;

// These values and kGiveawayJson describe the same record and have to change together.
Giveaway giveaway() {
  return {"g1",
          "Key",
          "A game",
          "!enter",
          "!pickwinner",
          std::nullopt,
          1,
          "everyone",
          false,
          false,
          "🎉 Congratulations ${winner}! You won ${prize}! (${entries} entered)",
          true};
}

// The announcement text contains )" and would end a plain raw string there, hence the j delimiter.
constexpr const char* kGiveawayJson =
    R"j({"id":"g1","title":"Key","prize":"A game","entryCommand":"!enter","drawCommand":"!pickwinner",)j"
    R"j("durationMins":null,"winnerCount":1,"eligibility":"everyone","excludeMods":false,"confirmEntry":false,)j"
    R"j("announceTemplate":"🎉 Congratulations ${winner}! You won ${prize}! (${entries} entered)","enabled":true})j";

TEST(Views, ActiveGiveaway) {
  ActiveGiveawayView v{giveaway(), "r1", "open", "2026-01-02T03:04:05Z", std::nullopt, 0, {}};
  EXPECT_EQ(to_json(v), std::string(R"({"giveaway":)") + kGiveawayJson +
                            R"(,"runId":"r1","status":"open","startedAt":"2026-01-02T03:04:05Z","endsAt":null,)"
                            R"("entryCount":0,"winners":[]})");
  v.ends_at = "2026-01-02T03:14:05Z";
  v.entry_count = 3;
  v.winners = {{"123", "abc"}};
  EXPECT_NE(
      to_json(v).find(R"("endsAt":"2026-01-02T03:14:05Z","entryCount":3,"winners":[{"userId":"123","login":"abc"}]})"),
      std::string::npos);
  // An absent view is written as a bare null, and a present one exactly as the view itself, with
  // no wrapper.
  EXPECT_EQ(to_json(std::optional<ActiveGiveawayView>()), "null");
  EXPECT_EQ(to_json(std::optional<ActiveGiveawayView>(v)), to_json(v));
}

TEST(Views, RunHistory) {
  // The quotes in the prize check escaping: they must come out as \".
  GiveawayRunHistory h{
      "r1", "g1", "Key", "A \"game\"", "2026-01-02T03:04:05Z", std::nullopt, 2, {{"1", "a"}, {"2", "b"}}};
  EXPECT_EQ(to_json(h),
            R"({"runId":"r1","giveawayId":"g1","title":"Key","prize":"A \"game\"","startedAt":"2026-01-02T03:04:05Z",)"
            R"("endsAt":null,"entryCount":2,"winners":[{"userId":"1","login":"a"},{"userId":"2","login":"b"}]})");
  EXPECT_EQ(to_json(std::vector<GiveawayRunHistory>{}), "[]");
  EXPECT_EQ(to_json(std::vector<GiveawayRunHistory>{h, h}), "[" + to_json(h) + "," + to_json(h) + "]");
}

TEST(Views, SmallResults) {
  EXPECT_EQ(to_json(TwitchUser{"42", "wavebot", "WaveBot"}),
            R"({"id":"42","login":"wavebot","displayName":"WaveBot"})");

  // The device code must not appear in the output at all, and an interval of 0 is written as 1,
  // while the 5 set further down is written as it is.
  DeviceCodeResponse d{"secret-device-code", "ABCD-EFGH", "https://www.twitch.tv/activate", 0, 1800};
  const std::string written = to_json(d);
  EXPECT_EQ(
      written,
      R"({"userCode":"ABCD-EFGH","verificationUri":"https://www.twitch.tv/activate","interval":1,"expiresIn":1800})");
  EXPECT_EQ(written.find("secret-device-code"), std::string::npos);
  d.interval = 5;
  EXPECT_NE(to_json(d).find(R"("interval":5,)"), std::string::npos);

  EXPECT_EQ(to_json(overlay_info(1919)), R"({"url":"http://127.0.0.1:1919/","port":1919,"running":true,"error":null})");

  // The six counts all differ, so two swapped fields would show.
  EXPECT_EQ(to_json(ImportResult{3, 2, 0, 1, 4, 5}),
            R"({"importedCommands":3,"importedTimers":2,"importedGiveaways":0,"importedAutomations":1,)"
            R"("importedVariables":4,"skipped":5})");

  StreamDeckStatus s{false, std::nullopt, true, 1920, false, true, false, "Stream Deck is not supported here."};
  EXPECT_EQ(to_json(s),
            R"({"installed":false,"installPath":null,"controlEnabled":true,"controlPort":1920,"controlRunning":false,)"
            R"("hasToken":true,"supported":false,"message":"Stream Deck is not supported here."})");
  // Once set, the path is written as a quoted string where the null stood.
  s.install_path = "/home/u/Library/x.sdPlugin";
  EXPECT_NE(to_json(s).find(R"("installPath":"/home/u/Library/x.sdPlugin")"), std::string::npos);
}

}  // namespace
