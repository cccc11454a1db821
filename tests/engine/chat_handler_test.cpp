// Chat messages from captured Twitch lines answered by the engine: command lookup, permissions,
// cooldowns, media plays, activity entries and template rendering.
#include <gtest/gtest.h>

#include <limits>

#include "core/status.hpp"
#include "engine/chat_handler.hpp"
#include "engine_fixture.hpp"

using namespace wavelark;
using engine::CooldownMap;
using engine::IncomingChat;
using wavelark::test_support::EngineFixture;
using wavelark::test_support::sample_chat;

namespace {

using Clock = std::chrono::system_clock;
// A fixed instant handed to the engine as the current time, so the cooldown tests move on by
// adding seconds instead of sleeping.
const Clock::time_point kT0 = Clock::time_point(std::chrono::seconds(1'800'000'000));

// The sender helpers take the first captured line that fits. If none does, sample_chat records a
// test failure and returns an empty message.
IncomingChat viewer() {
  return sample_chat([](auto& m) { return m.login == "jun1orrrr"; });
}
IncomingChat other_viewer() {
  return sample_chat([](auto& m) { return m.login == "carvedtaleare"; });
}
IncomingChat moderator() {
  return sample_chat([](auto& m) { return m.login == "randers"; });
}
IncomingChat vip() {
  // Moderators are left out so that the permission test has a VIP who is refused mod commands.
  return sample_chat([](auto& m) { return m.is_vip && !m.is_mod; });
}
IncomingChat subscriber() {
  return sample_chat([](auto& m) { return m.login == "badgy"; });
}
IncomingChat broadcaster() {
  return sample_chat([](auto& m) { return m.is_broadcaster; });
}

IncomingChat saying(IncomingChat m, std::string text) {
  m.text = std::move(text);
  return m;
}

// The default alias is a word that no message in these tests uses. It can't be empty, because a
// bare "!" matches an empty alias text. Cooldowns and media_id keep the model's defaults until a
// test sets them.
models::ChatCommand cmd(std::string name, std::string response, std::string aliases = "x-none",
                        std::string permission = "everyone", bool enabled = true) {
  models::ChatCommand c;
  c.name = std::move(name);
  c.response = std::move(response);
  c.aliases = std::move(aliases);
  c.permission = std::move(permission);
  c.enabled = enabled;
  return c;
}

// One chat with its cooldown memory: both maps live as long as this object, so one call to say can
// block the next. The fixture is held by reference and has to outlive it.
struct Chat {
  EngineFixture& f;
  CooldownMap global, user;
  // Turns a missing reply into nullopt. The kind is checked with EXPECT because ASSERT can't be
  // used in a function that returns a value.
  std::optional<std::string> say(const IncomingChat& m, Clock::time_point at = kT0) {
    auto reply = engine::handle_message(f.app, m, "pajlada", global, user, at);
    if (!reply) return std::nullopt;
    EXPECT_EQ(reply->kind, core::ChatKind::reply);
    return std::move(reply->text);
  }
};

}  // namespace

// Each variable gets one pass over the text, in list order. "${greet}" first becomes "hi ${who}",
// then the later who makes it "hi ${count} people"; count has had its pass, so that placeholder
// stays. A pass also skips what it has just inserted, or "${self}" would grow without end.
TEST(RenderVars, ReplacesInTheFixedOrderWithoutRescanningItsOwnInsertions) {
  IncomingChat ann;
  ann.display_name = "Ann";
  ann.login = "ann";
  const std::vector<models::CustomVariable> vars = {
      {"1", "count", "3"}, {"2", "greet", "hi ${who}"}, {"3", "who", "${count} people"}, {"4", "self", "${self}!"}};
  struct Case {
    const char* tmpl;
    const char* want;
  } cases[] = {
      {"Hi ${user}, welcome to ${channel} (${uptime})", "Hi Ann, welcome to mychan (live)"},
      {"${login}", "ann"},
      {"${count} ${Count} ${UPTIME} ${ lone ${", "3 ${Count} ${UPTIME} ${ lone ${"},
      // A value is filled by variables later in the list, not by earlier ones.
      {"${greet}", "hi ${count} people"},
      {"${self}${self}", "${self}!${self}!"},
      {"${${count}}", "${3}"},
      {"${count}}${greet", "3}${greet"},
      {"no placeholders", "no placeholders"},
  };
  const engine::PreparedVariables prepared(vars);
  for (const auto& c : cases) {
    EXPECT_EQ(engine::render_vars(c.tmpl, ann, "mychan", vars), c.want) << c.tmpl;
    EXPECT_EQ(engine::render_prepared(c.tmpl, ann, "mychan", prepared), c.want) << c.tmpl;
  }

  // A display name that looks like a placeholder is filled by the steps after "${user}".
  ann.display_name = "${login}";
  EXPECT_EQ(engine::render_vars("${user}", ann, "c", {}), "ann");
}

TEST(HandleMessage, AnswersACapturedMessageWithTheRenderedReplyAndAnActivityEntry) {
  EngineFixture f;
  f.variable("count", "3");
  const auto hello = f.command(cmd("hello", "  Hi ${user} (${login}) in ${channel}: ${uptime}, ${count}  "));
  Chat chat{f};

  // Leading blanks, capitals and a trailing word: the lookup has to skip the space and tab, fold
  // the case and take only the first word.
  auto msg = saying(sample_chat([](auto& m) { return m.display_name == "Riot Games"; }), " \t!HELLO world ");
  EXPECT_EQ(chat.say(msg), "Hi Riot Games (riotgames) in pajlada: live, 3");

  const auto entries = f.activity();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["kind"], "command");
  EXPECT_EQ(entries[0]["title"], "!hello");
  EXPECT_EQ(entries[0]["detail"], "Triggered by Riot Games");
  EXPECT_EQ(entries[0]["path"], "/commands");
  EXPECT_EQ(entries[0]["entityId"], hello.id);
}

TEST(HandleMessage, FindsTheFirstEnabledCommandByNameOrAlias) {
  EngineFixture f;
  f.command(cmd("alpha", "alpha", "shared"));
  // Aliases are split at commas and trimmed, and a leading "!" and capitals don't count, so this
  // gives hi, hey, yo and "y o". The last holds a space and can't equal a first word, so "!y"
  // finds nothing.
  f.command(cmd("Beta", "beta", "Hi, !Hey,yo , y o"));
  // Disabled, yet it shares one alias with alpha and has gamma's name as another. "!shared" and
  // "!gamma" would get "disabled" if the lookup picked it.
  f.command(cmd("aaa", "disabled", "shared,gamma", "everyone", false));
  f.command(cmd("gamma", "gamma", "x"));
  f.command(cmd("zeta", "zeta", ""));  // an empty alias text is one empty piece
  Chat chat{f};
  const auto m = viewer();

  struct Case {
    const char* text;
    std::optional<std::string> reply;
  } cases[] = {
      {"!alpha", "alpha"},
      {"!!alpha", "alpha"},
      {"!ALPHA and more", "alpha"},
      {"!shared", "alpha"},
      {"!hi", "beta"},
      {"!hey", "beta"},
      {"!HEY", "beta"},
      {"!yo", "beta"},
      {"!y", std::nullopt},
      {"!gamma", "gamma"},
      {"!", "zeta"},
      {"! text", "zeta"},
      {"alpha", std::nullopt},
      {"!alphax", std::nullopt},
      {"   ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    // Empty maps for every case, so no earlier case can hold back a later one.
    chat.global.clear();
    chat.user.clear();
    EXPECT_EQ(chat.say(saying(m, c.text)), c.reply) << c.text;
  }
}

TEST(HandleMessage, PermissionsFollowTheRoleLadderAndUnknownTextsMeanEveryone) {
  EngineFixture f;
  // Command "p<permission>" needs that permission; names are stored lower-cased, hence "pcapitalmod".
  const std::pair<const char*, const char*> perms[] = {
      {"broadcaster", "broadcaster"}, {"mod", "mod"},        {"vip", "vip"}, {"sub", "sub"},
      {"everyone", "everyone"},       {"capitalmod", "Mod"}, {"empty", ""}};
  // "Mod" and "" count as no known role, so even the plain viewer below may use those two
  // commands.
  for (const auto& [name, p] : perms) f.command(cmd(std::string("p") + name, "ok", "x-none", p));
  Chat chat{f};

  struct Who {
    const char* label;
    IncomingChat msg;
    std::vector<std::string> allowed;
  } people[] = {
      {"broadcaster", broadcaster(), {"broadcaster", "mod", "vip", "sub", "everyone", "capitalmod", "empty"}},
      {"moderator", moderator(), {"mod", "vip", "sub", "everyone", "capitalmod", "empty"}},
      {"vip", vip(), {"vip", "sub", "everyone", "capitalmod", "empty"}},
      {"subscriber", subscriber(), {"sub", "everyone", "capitalmod", "empty"}},
      {"viewer", viewer(), {"everyone", "capitalmod", "empty"}},
  };
  for (const auto& who : people) {
    for (const char* p : {"broadcaster", "mod", "vip", "sub", "everyone", "capitalmod", "empty"}) {
      chat.global.clear();
      chat.user.clear();
      const bool allowed = std::find(who.allowed.begin(), who.allowed.end(), p) != who.allowed.end();
      EXPECT_EQ(chat.say(saying(who.msg, std::string("!p") + p)).has_value(), allowed) << who.label << " " << p;
    }
  }
  // Refusals leave no trace: only the allowed uses wrote entries.
  EXPECT_EQ(f.activity().size(), 7u + 6u + 5u + 4u + 3u);
}

TEST(HandleMessage, GlobalAndPerUserCooldownsBlockIndependently) {
  EngineFixture f;
  auto c = cmd("cd", "ok");
  // With 5 seconds for everyone and 15 per person there is a stretch where only the sender's own
  // cooldown runs, which lets the steps below tell the two apart.
  c.global_cooldown = 5;
  c.user_cooldown = 15;
  f.command(c);
  auto free = cmd("free", "ok");
  f.command(free);
  auto forever = cmd("forever", "ok");
  forever.global_cooldown = std::numeric_limits<std::int64_t>::max();
  f.command(forever);
  Chat chat{f};
  using std::chrono::seconds;
  const auto a = saying(viewer(), "!cd"), b = saying(other_viewer(), "!cd"), m = saying(moderator(), "!cd");

  EXPECT_TRUE(chat.say(a, kT0));
  EXPECT_FALSE(chat.say(b, kT0 + seconds(4)));   // global
  EXPECT_TRUE(chat.say(b, kT0 + seconds(5)));    // the global cooldown ends at exactly t + 5
  EXPECT_FALSE(chat.say(a, kT0 + seconds(10)));  // a's own cooldown runs to t + 15 ...
  EXPECT_TRUE(chat.say(m, kT0 + seconds(10)));   // ... and did not restart the global one
  // Both cooldowns still run here: m's use at t + 10 holds the global one until t + 15, and a's
  // first use holds a's own until t + 15. One second later both are over, which also shows that
  // a's refused tries extended nothing.
  EXPECT_FALSE(chat.say(a, kT0 + seconds(14)));
  EXPECT_TRUE(chat.say(a, kT0 + seconds(15)));

  // Cooldowns of 0 answer every message.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(chat.say(saying(viewer(), "!free"), kT0));
  // A cooldown too large to add to the clock blocks instead of wrapping into the past.
  EXPECT_TRUE(chat.say(saying(viewer(), "!forever"), kT0));
  // Another sender asks, so it is the global cooldown that blocks.
  EXPECT_FALSE(chat.say(saying(other_viewer(), "!forever"), kT0 + seconds(1)));
}

TEST(HandleMessage, KeepsOnlyCooldownsThatStillRun) {
  EngineFixture f;
  f.command(cmd("free", "ok"));
  auto c = cmd("cd", "ok");
  c.user_cooldown = 10;
  f.command(c);
  Chat chat{f};
  using std::chrono::seconds;
  // Gives each number its own user id, so each one counts as a new person for the user cooldown.
  auto from = [](int i) {
    auto m = viewer();
    m.user_id = "u" + std::to_string(i);
    m.login = m.display_name = "viewer" + std::to_string(i);
    return m;
  };

  // Without a cooldown nothing is remembered, however many people use the command.
  for (int i = 0; i < 3000; ++i) ASSERT_TRUE(chat.say(saying(from(i), "!free"), kT0));
  EXPECT_TRUE(chat.global.empty());
  EXPECT_TRUE(chat.user.empty());

  // With one, a flood of new viewers minutes apart keeps only the cooldowns still running.
  for (int minute = 0; minute < 10; ++minute)
    for (int i = 0; i < 1000; ++i)
      ASSERT_TRUE(chat.say(saying(from(minute * 1000 + i), "!cd"), kT0 + seconds(60 * minute)));
  // The rounds are 60 seconds apart and the cooldown lasts 10, so of 10,000 viewers only the last
  // 1,000 can still be blocked. The limit of 2048 leaves room for expired entries not yet cleared.
  // Viewer 9999 below wrote in the last round, 5 seconds earlier, and must still be refused.
  EXPECT_LE(chat.user.size(), 2048u);
  // ... and the ones it keeps still block.
  EXPECT_FALSE(chat.say(saying(from(9999), "!cd"), kT0 + seconds(60 * 9 + 5)));
}

TEST(HandleMessage, PlaysTheCommandsClipOnTheOverlayAndNotesIt) {
  EngineFixture f;
  models::MediaClip horn;
  horn.name = "Airhorn";
  horn.media_type = "sound";
  horn.file_name = "horn.mp3";
  horn.duration_ms = 8000;
  horn.volume = 80;
  horn = f.clip(horn);

  auto loud = cmd("horn", "");
  loud.media_id = horn.id;
  f.command(loud);
  auto by_name = cmd("byname", "named");
  // media_id may also hold the clip's name, where surrounding blanks and case don't matter. A
  // value that fits no clip, as in the next command, doesn't stop the reply.
  by_name.media_id = "  AIRHORN ";
  f.command(by_name);
  auto missing = cmd("missing", "still answers");
  missing.media_id = "no-such-clip";
  f.command(missing);

  // Subscribed before the first command, so that the frames of both plays wait on this page.
  auto page = f.state().overlay->subscribe();
  Chat chat{f};
  EXPECT_EQ(chat.say(saying(viewer(), "!horn")), std::nullopt);  // no response: nothing said, clip played
  EXPECT_EQ(chat.say(saying(viewer(), "!byname")), "named");
  EXPECT_EQ(chat.say(saying(viewer(), "!missing")), "still answers");

  std::string frame;
  std::uint64_t lagged = 0;
  ASSERT_TRUE(page->try_next(frame, lagged));
  const auto played = nlohmann::json::parse(frame);
  EXPECT_EQ(played["id"], horn.id);
  EXPECT_EQ(played["url"], "/media/horn.mp3");
  EXPECT_DOUBLE_EQ(played["volume"].get<double>(), 0.8);
  // The second frame comes from the command that finds its clip by name. There is no third, so the
  // unknown clip sent nothing.
  ASSERT_TRUE(page->try_next(frame, lagged));
  EXPECT_FALSE(page->try_next(frame, lagged));

  // All three commands leave an entry, the silent one too, but the media part appears only where a
  // clip was found.
  EXPECT_EQ(f.activity_details(),
            (std::vector<std::string>{"Triggered by JuN1oRRRR \u00b7 media Airhorn",
                                      "Triggered by JuN1oRRRR \u00b7 media Airhorn", "Triggered by JuN1oRRRR"}));
}

TEST(HandleMessage, ReadsChangesToCommandsAndVariablesOnTheNextMessage) {
  EngineFixture f;
  auto hello = f.command(cmd("hello", "v=${v}"));
  auto v = f.variable("v", "1");
  Chat chat{f};
  const auto m = saying(viewer(), "!hello");
  EXPECT_EQ(chat.say(m), "v=1");

  v.value = "2";
  // The row changes between two messages; an answer from an old copy would still say "v=1".
  f.store(db::upsert_variable, v);
  EXPECT_EQ(chat.say(m), "v=2");

  hello.response = "changed";
  f.store(db::upsert_command, hello);
  EXPECT_EQ(chat.say(m), "changed");

  hello.enabled = false;
  f.store(db::upsert_command, hello);
  EXPECT_EQ(chat.say(m), std::nullopt);
}

TEST(HandleMessage, IgnoresSendersWithoutAUserIdAndEmptyReplies) {
  EngineFixture f;
  f.command(cmd("hello", "hi"));
  f.command(cmd("blank", "${nothing}"));
  f.variable("nothing", "");
  Chat chat{f};

  auto anonymous = saying(viewer(), "!hello");
  // The text matches an enabled command, so the missing id alone causes the silence.
  anonymous.user_id.clear();
  EXPECT_EQ(chat.say(anonymous), std::nullopt);
  EXPECT_TRUE(chat.global.empty());
  EXPECT_TRUE(f.activity().empty());

  // The command ran (entry written), but an empty line is not an answer.
  EXPECT_EQ(chat.say(saying(viewer(), "!blank")), std::nullopt);
  EXPECT_EQ(f.activity().size(), 1u);
}

TEST(HandleMessage, UnreadableTablesGiveNoVariablesOrNoReply) {
  EngineFixture f;
  f.command(cmd("hello", "v=${v}"));
  f.variable("v", "1");
  Chat chat{f};
  const auto m = saying(viewer(), "!hello");
  // The lock is a temporary that ends with the statement, so it is free again when chat.say runs.
  // ASSERT_TRUE returns from this lambda only, not from the test.
  auto exec = [&](const char* sql) { ASSERT_TRUE(f.state().db.lock()->exec(sql)); };

  // Renaming makes reads of the table fail without losing its rows, so it can be put back. With no
  // variables the command still answers, and "${v}" stays as written.
  exec("ALTER TABLE variables RENAME TO variables_away");
  EXPECT_EQ(chat.say(m), "v=${v}");
  exec("ALTER TABLE variables_away RENAME TO variables");
  EXPECT_EQ(chat.say(m), "v=1");  // the failure was not remembered

  exec("ALTER TABLE commands RENAME TO commands_away");
  EXPECT_EQ(chat.say(m), std::nullopt);
}

// A damaged page under the commands table: the chat gets no answer, but the streamer is told why.
TEST(HandleMessage, ADamagedDatabaseShowsInTheStatusInsteadOfSilence) {
  EngineFixture f;
  f.command(cmd("hello", "hi"));
  Chat chat{f};
  {
    // The inner block releases the lock before the message is handled.
    auto db = f.state().db.lock();
    // The table's first page now points past the end of the file, as after a torn write.
    ASSERT_TRUE(db->exec("PRAGMA writable_schema = ON"));
    ASSERT_TRUE(db->exec("UPDATE sqlite_master SET rootpage = 99999 WHERE name = 'commands'"));
    // RESET ends schema writing and makes the connection reload its schema; without the reload it
    // would go on with the root page it has in memory.
    ASSERT_TRUE(db->exec("PRAGMA writable_schema = RESET"));
  }
  EXPECT_EQ(chat.say(saying(viewer(), "!hello")), std::nullopt);
  const auto error = f.state().status.lock()->last_error;
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, core::damaged_database_text());
  EXPECT_EQ(f.shell.payloads("status-changed").size(), 1u);
}
