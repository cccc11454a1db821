// Automations fired by channel events from captured Twitch lines, each action type, and the two remote runs.
#include <gtest/gtest.h>

#include "engine/automations.hpp"
#include "engine_fixture.hpp"

using namespace wavelark;
using wavelark::test_support::EngineFixture;
using wavelark::test_support::sample_lines;

namespace {

// The id stays empty until the fixture stores the record, so tests that need an id use the copy
// the fixture returns.
models::Automation automation(std::string name, std::string trigger, std::string action, std::string payload,
                              bool enabled = true) {
  models::Automation a;
  a.name = std::move(name);
  a.trigger_type = std::move(trigger);
  a.action_type = std::move(action);
  a.action_payload = std::move(payload);
  a.enabled = enabled;
  return a;
}

// The first captured USERNOTICE whose msg-id tag is `msg_id`, parsed.
twitch::irc::UserNoticeEvent notice(const std::string& file, const std::string& msg_id) {
  // The semicolons on both sides make the match exact: without them "sub" would also be found in
  // "subgift". A matching line that does not parse is passed over, and the search goes on.
  for (const auto& line : sample_lines(file))
    if (line.find(";msg-id=" + msg_id + ";") != std::string::npos)
      if (auto e = twitch::irc::parse_usernotice(line)) return *e;
  // ADD_FAILURE records the failure without stopping, so the caller carries on with an empty
  // event.
  ADD_FAILURE() << "no captured " << msg_id;
  return {};
}

}  // namespace

TEST(FireAutomations, CapturedSubsRaidsAndCheersRunTheirAutomations) {
  EngineFixture f;
  f.connect_queue();
  f.set("channel", "pajlada");
  f.state().status.lock()->channel = "pajlada";
  f.automation(automation("Thanks sub", "subscribe", "chat", "Thanks ${user} (${login})!"));
  f.automation(automation("Raid hello", "raid", "chat", "Welcome raiders of ${user} to ${channel}"));
  f.automation(automation("Cheer", "cheer", "chat", "${user} cheered"));

  std::vector<std::pair<std::string, std::string>> events;  // trigger, who
  // Three different Twitch message ids share the trigger "subscribe", so the one stored automation
  // answers three times. With the raid and the cheer that makes the five lines expected below.
  for (const char* id : {"sub", "resub", "subgift"}) {
    const auto e = notice("irc-usernotice-sub.txt", id);
    EXPECT_EQ(e.kind, "subscribe") << id;
    events.emplace_back(e.kind, e.display_name);
  }
  const auto raid = notice("irc-usernotice-raid.txt", "raid");
  EXPECT_EQ(raid.kind, "raid");
  events.emplace_back(raid.kind, raid.display_name);
  // A cheer arrives as an ordinary chat message, not as a USERNOTICE. It is recognised by its
  // bits, and the test supplies the trigger name itself.
  const auto cheer_line = sample_lines("irc-privmsg-cheer.txt").front();
  const auto cheer = twitch::irc::parse_privmsg(cheer_line, "pajlada");
  ASSERT_TRUE(cheer && cheer->bits > 0);
  events.emplace_back("cheer", cheer->display_name);

  for (const auto& [trigger, who] : events) engine::fire_automations(f.app, trigger, who);

  const auto lines = f.sent();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[3], "Welcome raiders of " + raid.display_name + " to pajlada");
  EXPECT_EQ(lines[4], cheer->display_name + " cheered");
  const auto details = f.activity_details();
  ASSERT_EQ(details.size(), 5u);
  EXPECT_EQ(details[0], "queued chat \u00b7 trigger subscribe \u00b7 " + events[0].second);
  EXPECT_EQ(details[3], "queued chat \u00b7 trigger raid \u00b7 " + raid.display_name);
}

TEST(FireAutomations, RunsEveryEnabledMatchInNameOrderAndReportsUnansweredKnownEvents) {
  EngineFixture f;
  // An action type the engine does not know, such as "noop", is logged under its own name, which
  // makes it a handy marker for which automations ran and in what order.
  f.automation(automation("b second", "raid", "noop", ""));
  f.automation(automation("A first", "raid", "noop", ""));
  f.automation(automation("a disabled", "raid", "noop", "", false));
  f.automation(automation("cooldown", "cheer", "noop", ""));

  engine::fire_automations(f.app, "raid", "Raider");
  engine::fire_automations(f.app, "stream_offline", "chan");
  engine::fire_automations(f.app, "announcement", "Someone");  // not a known event: no trace
  engine::fire_automations(f.app, "cheer", "x");
  engine::fire_automations(f.app, "cheer", "x");  // its stored cooldown is not applied

  const auto entries = f.activity();
  // Two entries for the raid, one for stream_offline, none for the announcement and two for the
  // cheers make five. "A first" leads although it was stored second, because the order ignores
  // case.
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0]["title"], "A first");
  EXPECT_EQ(entries[0]["detail"], "noop \u00b7 trigger raid \u00b7 Raider");
  EXPECT_EQ(entries[1]["title"], "b second");
  EXPECT_EQ(entries[2]["title"], "Event: stream_offline");
  EXPECT_EQ(entries[2]["detail"], "Received for chan, but no enabled automation matches.");
  EXPECT_EQ(entries[2]["path"], "/automations");
  // No automation stands behind this entry, so it has no id to link to.
  EXPECT_TRUE(entries[2]["entityId"].is_null());
}

TEST(RunAutomation, EachActionTypeDoesItsWork) {
  EngineFixture f;
  models::ChatTimer t1;
  t1.name = "zzz";
  t1.message = "m";
  t1.enabled = true;
  t1 = f.timer(t1);
  models::ChatTimer t2;
  t2.name = t1.id;  // named like the other's id, and first in name order (a UUID sorts before "zzz")
  t2.message = "m";
  t2 = f.timer(t2);
  models::ChatCommand hello;
  hello.name = "hello";
  hello.enabled = true;
  hello = f.command(hello);
  models::MediaClip clip;
  clip.name = "Airhorn";
  clip.media_type = "sound";
  clip.file_name = "a.mp3";
  clip.duration_ms = 500;
  clip = f.clip(clip);
  // The subscription has to exist before the media action runs, or there is no page to receive the
  // frame.
  auto page = f.state().overlay->subscribe();

  // Holds the database lock for the length of one read and returns a copy, so no lock is held here
  // while an action runs.
  auto timers = [&] {
    auto db = f.state().db.lock();
    return *db::list_timers(*db);
  };
  auto command_enabled = [&] {
    auto db = f.state().db.lock();
    return db::list_commands(*db)->front().enabled;
  };

  // The payload may be a name or an id, and this one fits both timers: t2 by name and t1 by id.
  // The first match in list order is the one switched on.
  engine::run_automation(f.app, automation("t", "raid", "enable_timer", t1.id), "x");
  EXPECT_EQ(timers()[0].id, t2.id);
  EXPECT_TRUE(timers()[0].enabled);  // the match by name came first
  EXPECT_TRUE(timers()[1].enabled);
  engine::run_automation(f.app, automation("t", "raid", "disable_timer", "zzz"), "x");
  EXPECT_FALSE(timers()[1].enabled);

  // The payload is compared as written, without stripping the "!", so "!hello" finds no command
  // and nothing changes.
  engine::run_automation(f.app, automation("c", "raid", "disable_command", "!hello"), "x");
  EXPECT_TRUE(command_enabled());
  engine::run_automation(f.app, automation("c", "raid", "disable_command", "hello"), "x");
  EXPECT_FALSE(command_enabled());
  engine::run_automation(f.app, automation("c", "raid", "enable_command", hello.id), "x");
  EXPECT_TRUE(command_enabled());

  // Media names are matched more loosely than command names: the leading blank and the difference
  // in case do not matter.
  engine::run_automation(f.app, automation("m", "raid", "play_media", " airhorn"), "x");
  std::string frame;
  std::uint64_t lagged = 0;
  ASSERT_TRUE(page->try_next(frame, lagged));
  EXPECT_NE(frame.find(clip.id), std::string::npos);

  engine::run_automation(f.app, automation("u", "raid", "dance", "x"), "Who");
  EXPECT_EQ(f.activity_details().back(), "dance \u00b7 trigger raid \u00b7 Who");
  // "disabled command" stands here twice because the run with "!hello" is logged as well, although
  // it found no command to disable.
  const std::vector<std::string> labels = {"enabled timer",    "disabled timer",  "disabled command",
                                           "disabled command", "enabled command", "played media"};
  for (std::size_t i = 0; i < labels.size(); ++i)
    EXPECT_TRUE(f.activity_details()[i].starts_with(labels[i] + " \u00b7 trigger raid")) << i;
}

TEST(RunAutomation, ChatActionWithoutARunningBotTakesTheNotConnectedRoad) {
  EngineFixture f;
  const auto a = f.automation(automation("Hello", "raid", "chat", "hi ${user}"));
  engine::run_automation(f.app, a, "Raider");
  const auto entries = f.activity();
  // The "queued" entry is written even without a bot, and the skipped send adds a second one that
  // explains why no line went out.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["detail"], "queued chat \u00b7 trigger raid \u00b7 Raider");
  EXPECT_EQ(entries[1]["title"], "Hello");
  EXPECT_EQ(entries[1]["detail"], "Skipped chat action \u2014 bot is not connected.");
  EXPECT_EQ(entries[1]["entityId"], a.id);

  // An empty rendered line is never put on the queue.
  f.connect_queue();
  f.automation(automation("Empty", "cheer", "chat", "${nothing}"));
  // A custom variable with an empty value makes the whole line render to nothing. It is stored
  // after the automation, because names are looked up when the automation fires.
  f.variable("nothing", "");
  engine::fire_automations(f.app, "cheer", "x");
  EXPECT_TRUE(f.sent().empty());
}

TEST(RemoteRuns, AutomationById) {
  EngineFixture f;
  f.connect_queue();
  const auto on = f.automation(automation("On", "raid", "chat", "${user}/${login}"));
  const auto off = f.automation(automation("Off", "raid", "chat", "x", false));
  EXPECT_EQ(engine::run_automation_by_id(f.app, "nope"), Status(fail("Automation not found")));
  EXPECT_EQ(engine::run_automation_by_id(f.app, off.id), Status(fail("Automation is disabled")));
  EXPECT_TRUE(engine::run_automation_by_id(f.app, on.id));
  // A remote run has no chatter, so ${user} is "Stream Deck" and ${login} is that name in lower
  // case with its space kept.
  EXPECT_EQ(f.sent(), std::vector<std::string>{"Stream Deck/stream deck"});
  EXPECT_EQ(f.activity_details(), std::vector<std::string>{"queued chat \u00b7 trigger raid \u00b7 Stream Deck"});
}

TEST(RemoteRuns, ATestFromTheWindowSaysSoAndFailsAChatLineWithoutABot) {
  EngineFixture f;
  const auto chat = f.automation(automation("Hello", "raid", "chat", "hi ${user}"));
  // No timer called "socials" exists in this fixture, yet the test run below succeeds: a target
  // that is not found is not an error.
  const auto toggle = f.automation(automation("Quiet", "raid", "disable_timer", "socials"));
  // Without a bot the chat line cannot go out: an error, and no "queued chat" entry claims otherwise.
  EXPECT_EQ(engine::test_automation(f.app, chat.id), Status(fail("Bot is not connected.")));
  EXPECT_TRUE(f.activity_details().empty());
  // Other actions need no bot.
  EXPECT_TRUE(engine::test_automation(f.app, toggle.id));
  EXPECT_EQ(engine::test_automation(f.app, "nope"), Status(fail("Automation not found")));

  f.connect_queue();
  EXPECT_TRUE(engine::test_automation(f.app, chat.id));
  EXPECT_EQ(f.sent(), std::vector<std::string>{"hi Test from the window"});
  // The first entry comes from the run made before the queue was connected. The refused chat test
  // and the unknown id left nothing in the log.
  EXPECT_EQ(f.activity_details(),
            (std::vector<std::string>{"disabled timer \u00b7 trigger raid \u00b7 Test from the window",
                                      "queued chat \u00b7 trigger raid \u00b7 Test from the window"}));
}

TEST(RemoteRuns, CommandByIdIgnoresPermissionAndReportsAMissingBotAfterItsWork) {
  EngineFixture f;
  f.state().status.lock()->channel = "chan";
  models::MediaClip clip;
  clip.name = "Airhorn";
  clip.media_type = "sound";
  clip.file_name = "a.mp3";
  clip.duration_ms = 500;
  clip = f.clip(clip);
  auto page = f.state().overlay->subscribe();  // a play needs a page listening
  models::ChatCommand boss;
  boss.name = "boss";
  boss.enabled = true;
  boss.permission = "broadcaster";
  boss.global_cooldown = 3600;
  boss.response = " ${user} ${login} in ${channel} ";
  // The field holds the clip's name in another case, not its id, and the run still finds
  // "Airhorn".
  boss.media_id = "airhorn";
  boss = f.command(boss);
  models::ChatCommand quiet = boss;
  // The copy was taken after boss was stored and carries its id. Without clearing it, the upsert
  // would overwrite boss instead of adding a second command.
  quiet.id.clear();
  quiet.name = "quiet";
  quiet.response = "  ";
  quiet.media_id.reset();
  quiet = f.command(quiet);
  models::ChatCommand off = quiet;
  off.id.clear();
  off.name = "off";
  off.enabled = false;
  off = f.command(off);

  EXPECT_EQ(engine::run_command_by_id(f.app, "nope"), Status(fail("Command not found")));
  EXPECT_EQ(engine::run_command_by_id(f.app, off.id), Status(fail("Command is disabled")));
  // The error comes last: by then the clip has played and the activity entry is written, as the
  // first detail below shows. Only the chat reply is lost.
  EXPECT_EQ(engine::run_command_by_id(f.app, boss.id), Status(fail("Bot is not connected.")));
  EXPECT_TRUE(engine::run_command_by_id(f.app, quiet.id));  // nothing to say: no bot needed
  // The unknown and the disabled command leave no entry; the refused reply and the quiet command
  // each leave one.
  EXPECT_EQ(f.activity_details(),
            (std::vector<std::string>{"Triggered by Stream Deck \u00b7 media Airhorn", "Triggered by Stream Deck"}));

  f.connect_queue();
  EXPECT_TRUE(engine::run_command_by_id(f.app, boss.id));
  // Neither the broadcaster permission nor the global cooldown of 3600 stops a second run straight
  // after the first.
  EXPECT_TRUE(engine::run_command_by_id(f.app, boss.id));  // cooldowns do not apply
  // The blanks around the response are trimmed. ${login} is "streamdeck" here, without the space
  // that an automation run keeps.
  EXPECT_EQ(f.sent(), (std::vector<std::string>{"Stream Deck streamdeck in chan", "Stream Deck streamdeck in chan"}));
  // The log title puts back the "!" that the stored name does not have.
  EXPECT_EQ(f.activity()[0]["title"], "!boss");
}
