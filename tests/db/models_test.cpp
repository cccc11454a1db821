/*
 * Checks the JSON form of the records in both directions: writing compact text with a fixed key
 * order, and reading from a parsed value or straight from text. The sample functions supply filled
 * records, which the tests write, read back, or alter by one key to provoke an error. Messages
 * from the text reader end with a line and column; those from a parsed value carry no position.
 * Strings and messages are compared exactly, so key order and error wording are part of what is
 * held fixed.
 */
#include "db/models.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

using namespace wavelark::models;
using nlohmann::json;

const std::string kTemplate = "🎉 Congratulations ${winner}! You won ${prize}! (${entries} entered)";

// Filled by position, so the values must follow the declared field order. The response holds a
// quote, a backslash, a newline and an emoji to exercise escaping, and the user cooldown is
// negative to show that the sign survives.
ChatCommand sample_command() { return {"c1", "hype", "h,hy", "Let's go \"${user}\"\\\n🎉", true, "mod", 5, -1, "m1"}; }
ChatTimer sample_timer() { return {"t1", "Socials", "Follow me!", 10, 0, true, false}; }
// The duration is left absent, so the round trip also covers a null in the middle of the record.
Giveaway sample_giveaway() {
  return {"g1", "Key", "A game", "!enter", "!pickwinner", std::nullopt, 2, "everyone", false, true, kTemplate, true};
}
Automation sample_automation() { return {"a1", "Raid hi", "raid", "chat", "Welcome raiders", true, 0}; }
CustomVariable sample_variable() { return {"v1", "discord", "https://example.invalid/x"}; }
// The tolerance of 48 differs from the reader's default of 64, so a value lost in reading would
// show up in the round trip.
MediaClip sample_clip() { return {"m1", "Horn", "video", "m1.mp4", 3000, 80, 0, 6, 5, 3, false, "#00FF00", 48}; }

// The exact written forms; reading each back gives the same record.
TEST(Models, GoldenCompactFormsRoundTrip) {
  const ChatCommand cmd = sample_command();
  const std::string cmd_json =
      R"({"id":"c1","name":"hype","aliases":"h,hy","response":"Let's go \"${user}\"\\\n🎉","enabled":true,)"
      R"("permission":"mod","globalCooldown":5,"userCooldown":-1,"mediaId":"m1"})";
  EXPECT_EQ(to_json(cmd), cmd_json);
  // The same text goes through both readers: this one takes the text itself, the next a value the
  // library has already parsed.
  EXPECT_EQ(from_json_text<ChatCommand>(cmd_json).value(), cmd);
  EXPECT_EQ(from_json<ChatCommand>(json::parse(cmd_json)).value(), cmd);

  const std::string timer_json =
      R"({"id":"t1","name":"Socials","message":"Follow me!","intervalMins":10,"minChatLines":0,"enabled":true,)"
      R"("liveOnly":false})";
  EXPECT_EQ(to_json(sample_timer()), timer_json);
  EXPECT_EQ(from_json_text<ChatTimer>(timer_json).value(), sample_timer());

  // The last piece uses the delimiter j because the template ends in ) right before its closing
  // quote, which would end a plain raw string early.
  const std::string giveaway_json =
      R"({"id":"g1","title":"Key","prize":"A game","entryCommand":"!enter","drawCommand":"!pickwinner",)"
      R"("durationMins":null,"winnerCount":2,"eligibility":"everyone","excludeMods":false,"confirmEntry":true,)"
      R"j("announceTemplate":"🎉 Congratulations ${winner}! You won ${prize}! (${entries} entered)","enabled":true})j";
  EXPECT_EQ(to_json(sample_giveaway()), giveaway_json);
  EXPECT_EQ(from_json_text<Giveaway>(giveaway_json).value(), sample_giveaway());

  const std::string automation_json =
      R"({"id":"a1","name":"Raid hi","triggerType":"raid","actionType":"chat","actionPayload":"Welcome raiders",)"
      R"("enabled":true,"cooldownSecs":0})";
  EXPECT_EQ(to_json(sample_automation()), automation_json);
  EXPECT_EQ(from_json_text<Automation>(automation_json).value(), sample_automation());

  const std::string variable_json = R"({"id":"v1","name":"discord","value":"https://example.invalid/x"})";
  EXPECT_EQ(to_json(sample_variable()), variable_json);
  EXPECT_EQ(from_json_text<CustomVariable>(variable_json).value(), sample_variable());

  const std::string clip_json =
      R"({"id":"m1","name":"Horn","mediaType":"video","fileName":"m1.mp4","durationMs":3000,"volume":80,)"
      R"("overlayX":0,"overlayY":6,"overlayW":5,"overlayH":3,"alwaysShow":false,"chromaKey":"#00FF00",)"
      R"("chromaTolerance":48})";
  EXPECT_EQ(to_json(sample_clip()), clip_json);
  EXPECT_EQ(from_json_text<MediaClip>(clip_json).value(), sample_clip());

  EXPECT_EQ(to_json(GiveawayWinner{"123", "abc"}), R"({"userId":"123","login":"abc"})");
}

TEST(Models, OptionalValuesWrittenAsNull) {
  ChatCommand cmd = sample_command();
  // An absent optional keeps its key and is written as null, so the set of keys stays the same for
  // every command.
  cmd.media_id.reset();
  EXPECT_NE(to_json(cmd).find(R"("userCooldown":-1,"mediaId":null})"), std::string::npos);
  Giveaway g = sample_giveaway();
  g.duration_mins = 10;
  EXPECT_NE(to_json(g).find(R"("durationMins":10,)"), std::string::npos);
}

TEST(Models, Lists) {
  EXPECT_EQ(to_json(std::vector<ChatCommand>{}), "[]");
  EXPECT_EQ(to_json(std::vector<GiveawayWinner>{{"1", "a"}, {"2", "b"}}),
            R"([{"userId":"1","login":"a"},{"userId":"2","login":"b"}])");
  EXPECT_TRUE(list_from_json_text<GiveawayWinner>("[]").value().empty());
  auto winners = list_from_json_text<GiveawayWinner>(R"([{"userId":"123","login":"abc"}])");
  ASSERT_TRUE(winners);
  EXPECT_EQ(*winners, (std::vector<GiveawayWinner>{{"123", "abc"}}));
  // One bad element fails the whole list; the good first winner is not returned. Column 39 is the
  // digit 2 itself, counted from 1 at the opening bracket.
  EXPECT_EQ(list_from_json_text<GiveawayWinner>(R"([{"userId":"1","login":"a"},{"userId":2}])").error(),
            "invalid type: integer `2`, expected a string at line 1 column 39");
  // An empty object is not taken for an empty list.
  EXPECT_EQ(list_from_json<ChatTimer>(json::parse("{}")).error(), "invalid type: map, expected a sequence");
}

TEST(Models, MissingOrNullOptionalsReadAsAbsent) {
  json cmd = json::parse(to_json(sample_command()));
  // A missing key and an explicit null both read as absent, although the writer produces just the
  // null form.
  cmd.erase("mediaId");
  EXPECT_FALSE(from_json<ChatCommand>(cmd).value().media_id);
  cmd["mediaId"] = nullptr;
  EXPECT_FALSE(from_json<ChatCommand>(cmd).value().media_id);

  json g = json::parse(to_json(sample_giveaway()));
  g.erase("durationMins");
  EXPECT_FALSE(from_json<Giveaway>(g).value().duration_mins);
  g["durationMins"] = 10;
  EXPECT_EQ(from_json<Giveaway>(g).value().duration_mins, 10);
}

TEST(Models, MediaClipDefaults) {
  // Gives the six required keys and leaves out the other seven, which take the reader's defaults.
  // The tolerance then becomes 64, while the table column checked in the schema test defaults to
  // 48: the two defaults are separate and apply on different paths.
  const auto clip = from_json<MediaClip>(
      json::parse(R"({"id":"","name":"n","mediaType":"image","fileName":"f","durationMs":1,"volume":2})"));
  ASSERT_TRUE(clip) << clip.error();
  EXPECT_EQ(clip->overlay_x, 4);
  EXPECT_EQ(clip->overlay_y, 2);
  EXPECT_EQ(clip->overlay_w, 8);
  EXPECT_EQ(clip->overlay_h, 5);
  EXPECT_FALSE(clip->always_show);
  EXPECT_EQ(clip->chroma_key, "");
  EXPECT_EQ(clip->chroma_tolerance, 64);

  // An array is read by position, so the seventh element, 7, lands in overlay_x and the six fields
  // after it take their defaults.
  auto from_array = from_json<MediaClip>(json::parse(R"(["", "n", "image", "f", 1, 2, 7])"));
  ASSERT_TRUE(from_array) << from_array.error();
  EXPECT_EQ(from_array->overlay_x, 7);
  EXPECT_EQ(from_array->overlay_y, 2);
  EXPECT_EQ(from_array->chroma_tolerance, 64);
}

// Each record's reader messages, from a parsed value (command arguments) and from text (backup file).
TEST(Models, ReaderErrors) {
  json full_cmd = json::parse(to_json(sample_command()));
  // Both helpers change a copy of the full command, so a case differs from a valid record in one
  // key and cases do not affect one another.
  auto without = [&](const char* key) {
    json j = full_cmd;
    j.erase(key);
    return j.dump();
  };
  auto with = [&](const char* key, json v) {
    json j = full_cmd;
    j[key] = std::move(v);
    return j.dump();
  };
  // The reader is a plain function pointer, which the lambdas below convert to because they
  // capture nothing. That lets one table mix cases for different record types.
  struct Case {
    std::string input;
    std::string (*read)(const std::string&);
    const char* error;
  };
  auto cmd = [](const std::string& t) { return from_json<ChatCommand>(json::parse(t)).error(); };
  auto timer = [](const std::string& t) { return from_json<ChatTimer>(json::parse(t)).error(); };
  auto give = [](const std::string& t) { return from_json<Giveaway>(json::parse(t)).error(); };
  auto autom = [](const std::string& t) { return from_json<Automation>(json::parse(t)).error(); };
  auto var = [](const std::string& t) { return from_json<CustomVariable>(json::parse(t)).error(); };
  auto clip = [](const std::string& t) { return from_json<MediaClip>(json::parse(t)).error(); };
  auto winner = [](const std::string& t) { return from_json<GiveawayWinner>(json::parse(t)).error(); };
  // Points the cases pin down: 9223372036854775808 is 2^63, one above the i64 maximum, and is
  // reported as an invalid value, not a type; that input also lacks an id, yet the bad value is
  // reported first. 2.5 is refused, not truncated. A too-short array names the full field count,
  // so five clip elements report 13 although six are enough. A default covers a missing key but
  // not a null, as overlayX shows.
  const Case cases[] = {
      {"{}", cmd, "missing field `id`"},
      {without("name"), cmd, "missing field `name`"},
      {"null", cmd, "invalid type: null, expected struct ChatCommand"},
      {"null", timer, "invalid type: null, expected struct ChatTimer"},
      {"\"x\"", give, "invalid type: string \"x\", expected struct Giveaway"},
      {"true", autom, "invalid type: boolean `true`, expected struct Automation"},
      {"1.5", var, "invalid type: floating point `1.5`, expected struct CustomVariable"},
      {"3", clip, "invalid type: integer `3`, expected struct MediaClip"},
      {"[]", winner, "invalid length 0, expected struct GiveawayWinner with 2 elements"},
      {with("globalCooldown", 2.5), cmd, "invalid type: floating point `2.5`, expected i64"},
      {with("globalCooldown", "5"), cmd, "invalid type: string \"5\", expected i64"},
      {R"({"globalCooldown":9223372036854775808})", cmd, "invalid value: integer `9223372036854775808`, expected i64"},
      {with("enabled", 1), cmd, "invalid type: integer `1`, expected a boolean"},
      {with("enabled", json::array()), cmd, "invalid type: sequence, expected a boolean"},
      {with("permission", true), cmd, "invalid type: boolean `true`, expected a string"},
      {with("permission", json::object()), cmd, "invalid type: map, expected a string"},
      {with("response", nullptr), cmd, "invalid type: null, expected a string"},
      {with("mediaId", 5), cmd, "invalid type: integer `5`, expected a string"},
      {R"(["t1","n","m",10,0,true])", timer, "invalid length 6, expected struct ChatTimer with 7 elements"},
      {R"(["t1","n","m",10,0,true,false,1])", timer, "invalid length 8, expected fewer elements in array"},
      {R"(["g","t","p","e","d"])", give, "invalid length 5, expected struct Giveaway with 12 elements"},
      {R"(["c","n","a","r",true,"p",1])", cmd, "invalid length 7, expected struct ChatCommand with 9 elements"},
      {R"(["m","n","t","f",1])", clip, "invalid length 5, expected struct MediaClip with 13 elements"},
      {R"({"id":"m","name":"n","mediaType":"t","fileName":"f","durationMs":1,"volume":2,"overlayX":null})", clip,
       "invalid type: null, expected i64"},
      {R"({"id":"m","name":"n","mediaType":"t","fileName":"f","durationMs":1,"volume":2,"chromaKey":null})", clip,
       "invalid type: null, expected a string"},
      {R"({"userId":"1"})", winner, "missing field `login`"},
  };
  for (const auto& c : cases) {
    // Prints the input with a failure, since the cases share one assertion.
    SCOPED_TRACE(c.input);
    EXPECT_EQ(c.read(c.input), c.error);
  }
}

TEST(Models, KeysMatchExactly) {
  json j = json::parse(to_json(sample_command()));
  j.erase("name");
  // With another capital this is just an unknown key. Unknown keys, like extra, are skipped, so
  // the error below is about the missing name.
  j["Name"] = "x";
  j["extra"] = json::array({1, 2});
  EXPECT_EQ(from_json<ChatCommand>(j).error(), "missing field `name`");
  // Name and extra are still in the object; adding the exact key is enough to make it readable.
  j["name"] = "hype";
  EXPECT_TRUE(from_json<ChatCommand>(j));
}

TEST(Models, ArrayForms) {
  auto timer = from_json<ChatTimer>(json::parse(R"(["t1","Socials","Follow me!",10,0,true,false])"));
  ASSERT_TRUE(timer) << timer.error();
  EXPECT_EQ(*timer, sample_timer());
  // Eight of nine elements are enough because the missing last one is the optional media id. With
  // seven, a required number would be missing and the read would fail.
  auto cmd = from_json_text<ChatCommand>(R"(["c","n","a","r",true,"p",1,2])");
  ASSERT_TRUE(cmd) << cmd.error();
  EXPECT_FALSE(cmd->media_id);
  // The giveaway's duration element must be there, even though it may be null.
  auto g = from_json<Giveaway>(json::parse(R"(["g","t","p","e","d",null,1,"everyone",false,false,"x",true])"));
  ASSERT_TRUE(g) << g.error();
  EXPECT_FALSE(g->duration_mins);
}

TEST(Models, TextReaderPositionsAndDuplicates) {
  const std::string text = "{\n  \"id\": \"v\",\n  \"name\": \"a\",\n  \"name\": \"b\",\n  \"value\": \"\"\n}";
  EXPECT_EQ(from_json_text<CustomVariable>(text).error(), "duplicate field `name` at line 4 column 8");
  // A missing field is noticed when the object closes: column 2 is the closing brace. Likewise,
  // column 24 below is the closing bracket of the short array.
  EXPECT_EQ(from_json_text<ChatCommand>("{}").error(), "missing field `id` at line 1 column 2");
  EXPECT_EQ(from_json_text<ChatTimer>(R"(["t1","n","m",10,0,true])").error(),
            "invalid length 6, expected struct ChatTimer with 7 elements at line 1 column 24");
}

}  // namespace
