// How every row reads its arguments and answers: exact names, refusals before the function runs,
// answers as JSON, task rows off the calling thread.
#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <future>
#include <thread>

#include "core/control_hub.hpp"
#include "core/readable_error.hpp"
#include "overlay/overlay_hub.hpp"
#include "support/recording_shell.hpp"
#include "window_api/command_table.hpp"

namespace wavelark::window_api {
namespace {

// Each test hands its own small table to dispatch_with, so the rules are checked apart from the
// real commands. The app is built from references to the shell and the runtime, so both must be
// declared before it: members are built in that order and destroyed in reverse.
struct Fixture : ::testing::Test {
  test_support::RecordingShell shell;
  net::Runtime runtime{2};
  core::App app{shell, runtime};
  // Row functions raise this when they run, so a count still at zero shows that a refusal came
  // before the function.
  int runs = 0;

  // The state is not registered by the fixture itself, because some tests need the time before it
  // exists. A test that needs it calls this, and each call opens a fresh database in memory. The
  // helper returns void because ASSERT_TRUE can only leave a function that does.
  void register_state() {
    auto db = db::Connection::open(":memory:");
    ASSERT_TRUE(db) << db.error();
    app.register_state(std::make_shared<core::AppState>(std::move(*db),
                                                        std::make_shared<overlay::OverlayHub>("media", 1919),
                                                        core::ControlHub::create(1920, false, "")));
  }

  // Runs one invocation; nothing when it was not taken (unknown name).
  std::optional<Answer> call(const std::vector<Row>& table, std::string name, std::string args) {
    std::promise<Answer> p;
    auto f = p.get_future();
    Invocation inv{std::move(name), std::move(args), [&p](Answer a) { p.set_value(std::move(a)); }};
    // False means no row has this name, and the callback is then not used. The empty optional
    // keeps that case apart from a row that answered with an error.
    if (!dispatch_with(table, app, inv)) return std::nullopt;
    // A row that does not answer within five seconds yields an error, so the comparison in the
    // test fails instead of the run hanging.
    if (f.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return Answer(fail("no answer"));
    return f.get();
  }
};

TEST_F(Fixture, NamesMatchWholeAndExactlyOrAreLeftToTheShell) {
  std::vector<Row> table = {ui("get_status", [this] {
    ++runs;
    return std::string("ok");
  })};
  // The list covers wrong case, a space at either end, another spelling, a shortened name and the
  // empty name. Matching by prefix or with trimming would let some of them through.
  for (const char* name : {"Get_Status", "GET_STATUS", "get_status ", " get_status", "getStatus", "get_stat", ""}) {
    bool answered = false;
    Invocation inv{name, "{}", [&](Answer) { answered = true; }};
    EXPECT_FALSE(dispatch_with(table, app, inv)) << name;
    // A name that is not taken must leave the callback alone, since the shell is then the one to
    // answer. A second answer from here would collide with it.
    EXPECT_FALSE(answered) << name;
  }
  EXPECT_EQ(runs, 0);
  // The exact name does run, which shows that the zero above came from the names and not from a
  // broken row. The text ok is answered as JSON, with its quotes.
  EXPECT_EQ(call(table, "get_status", "{}"), Answer("\"ok\""));
}

TEST_F(Fixture, RefusesBadArgumentsBeforeTheFunctionRuns) {
  register_state();
  // The three rows cover a required text, an optional whole number, and two required arguments
  // whose order matters. Each function would succeed if reached, so an error can only come from
  // reading the arguments.
  std::vector<Row> table = {
      ui(
          "send_chat",
          [this](const std::string&) {
            ++runs;
            return Status{};
          },
          arg<std::string>("message")),
      ui(
          "history",
          [this](std::optional<std::int64_t>) {
            ++runs;
            return Status{};
          },
          opt<std::int64_t>("limit")),
      ui(
          "import",
          [this](const std::vector<std::string>&, bool) {
            ++runs;
            return Status{};
          },
          arg<std::vector<std::string>>("ids"), arg<bool>("replace")),
  };
  // Each case pairs a request with a piece of its refusal. Two number cases sit on an edge: 5.0 is
  // refused although its value is whole, because it is written as a fraction, and
  // 9223372036854775808 is one more than a signed 64-bit integer can hold.
  struct Case {
    const char* name;
    const char* args;
    const char* needle;  // part of the refusal
  } cases[] = {
      {"send_chat", "{}",
       "The request “send_chat” came without its “message”, so nothing was done. Restart Wavelark and try again."},
      // Type refusals say what the JSON reader found, in words, and never its own wording.
      {"send_chat", "{\"message\":null}",
       "The request “send_chat” sent something unusable as “message”. Wavelark could not read this: it has nothing "
       "(null) where a text belongs. Restart Wavelark and try again."},
      {"send_chat", "{\"message\":5}",
       "“message”. Wavelark could not read this: it has the number 5 where a text belongs."},
      {"send_chat", "[1,2]", "came without its “message”"},  // not an object: read as {}
      {"history", "{\"limit\":\"5\"}",
       "“limit”. Wavelark could not read this: it has the text \"5\" where a whole number belongs."},
      // A fraction is the streamer's to mend, so its text is theirs alone.
      {"history", "{\"limit\":5.5}", "Only whole numbers are taken here, not 5.5. Enter a whole number."},
      {"history", "{\"limit\":5.0}", "Only whole numbers are taken here, not 5.0. Enter a whole number."},
      {"history", "{\"limit\":9223372036854775808}",
       "“limit”. Wavelark could not read this: the number 9223372036854775808 is outside the range it may have."},
      {"import", "{\"ids\":[\"a\",3],\"replace\":true}",
       "“ids”. Wavelark could not read this: it has the number 3 where a text belongs."},
      {"import", "{\"ids\":\"a\"}", "“ids”. Wavelark could not read this: it has the text \"a\" where a list belongs."},
      // The first bad argument answers; the one after it is not looked at.
      {"import", "{}", "came without its “ids”"},
      {"import", "{\"ids\":[]}", "came without its “replace”"},
      {"import", "{\"ids\":[],\"replace\":\"yes\"}",
       "“replace”. Wavelark could not read this: it has the text \"yes\" where true or false belongs."},
  };
  for (const auto& c : cases) {
    auto a = call(table, c.name, c.args);
    // An empty result would mean the case names a command that is not in the table, which is a
    // slip in the case and not a refusal.
    ASSERT_TRUE(a) << c.name;
    ASSERT_FALSE(a->has_value()) << c.name << " " << c.args;
    EXPECT_NE(a->error().find(c.needle), std::string::npos) << a->error();
    EXPECT_FALSE(core::is_raw_error(a->error())) << a->error();
  }
  // Checked once after the loop: if even one case had reached its function, the count would be
  // above zero.
  EXPECT_EQ(runs, 0);
}

TEST_F(Fixture, OptionalArgumentsAndExtraKeys) {
  // Records what the function was given on each call, since the answer is the same whatever the
  // limit.
  std::vector<std::optional<std::int64_t>> seen;
  std::vector<Row> table = {ui(
      "history",
      [&](std::optional<std::int64_t> limit) {
        seen.push_back(limit);
        return std::vector<std::string>{"a", "b"};
      },
      opt<std::int64_t>("limit"))};
  EXPECT_EQ(call(table, "history", "{}"), Answer("[\"a\",\"b\"]"));
  // A null counts as absent for an optional argument, and the unknown key beside it is ignored.
  EXPECT_EQ(call(table, "history", "{\"limit\":null,\"other\":1}"), Answer("[\"a\",\"b\"]"));
  EXPECT_EQ(call(table, "history", "{\"limit\":5}"), Answer("[\"a\",\"b\"]"));
  // Text that is not JSON is read as an empty object. With no required argument in this row the
  // function still runs, with no limit.
  EXPECT_EQ(call(table, "history", "not json"), Answer("[\"a\",\"b\"]"));
  // One entry for each of the four calls in order: left out, null, 5, and unreadable text. Only
  // the third carries a number.
  EXPECT_EQ(seen, (std::vector<std::optional<std::int64_t>>{std::nullopt, std::nullopt, 5, std::nullopt}));
}

// The window asks for its records while a start-up question about the database may still be open: the
// request waits for the state and is answered once set-up registers it, never with an error a retry cannot mend.
TEST_F(Fixture, ACommandBeforeTheStateWaitsForIt) {
  // The state marker is what makes this row depend on the registered state. It fills a parameter
  // of the function and reads nothing from the request.
  std::vector<Row> table = {ui(
      "get_status",
      [this](core::AppState&) {
        ++runs;
        return true;
      },
      state)};
  std::promise<Answer> p;
  auto f = p.get_future();
  Invocation inv{"get_status", "{}", [&p](Answer a) { p.set_value(std::move(a)); }};
  // The command is taken although it cannot run yet. Returning false here would hand it to the
  // shell as an unknown name.
  ASSERT_TRUE(dispatch_with(table, app, inv));
  EXPECT_EQ(f.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  // The function itself has not started either; it is not merely its answer that is held back.
  EXPECT_EQ(runs, 0);
  register_state();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(f.get(), Answer("true"));
  // With the state in place the same row answers through the ordinary path, without a registration
  // to wake it.
  EXPECT_EQ(call(table, "get_status", "{}"), Answer("true"));
}

TEST_F(Fixture, AnswersCarryResultsAndPersonsTextsUnchangedButNoDatabaseWording) {
  // One row for each kind of result: bare success, failure, text, an empty optional and an
  // exception. None of them asks for the state, so the test runs without registering it.
  std::vector<Row> table = {
      ui("nothing", [] { return Status{}; }),
      ui("broken", [] { return Status(fail("database is locked")); }),
      ui("text", [] { return Result<std::string>("quote \" and é"); }),
      ui("absent", [] { return std::optional<std::string>{}; }),
      ui("throws", []() -> Status { throw std::runtime_error("boom"); }),
  };
  EXPECT_EQ(call(table, "nothing", "{}"), Answer("null"));
  // The database's own wording, "database is locked", is replaced by a sentence for the user,
  // while other error texts such as boom below pass unchanged.
  EXPECT_EQ(call(table, "broken", "{}"),
            Answer(fail("The database is busy with other work, so nothing was changed. Try again in a moment.")));
  EXPECT_EQ(call(table, "text", "{}"), Answer("\"quote \\\" and é\""));
  // An empty optional and a bare success look the same to the window: both are null.
  EXPECT_EQ(call(table, "absent", "{}"), Answer("null"));
  // An exception does not escape the dispatcher; its message becomes the error of the answer.
  EXPECT_EQ(call(table, "throws", "{}"), Answer(fail("boom")));
}

TEST_F(Fixture, TaskRowsRunOnTheRuntimeAndAnswerFromThere) {
  // The test's own thread, which the row functions compare with the one they run on.
  const auto caller = std::this_thread::get_id();
  std::vector<Row> table = {
      task(
          "plain",
          [&](const std::string& name) {
            EXPECT_NE(std::this_thread::get_id(), caller);
            return Result<std::string>("hi " + name);
          },
          arg<std::string>("name")),
      task(
          "coroutine",
          [&](core::App&) -> boost::asio::awaitable<Status> {
            // A coroutine row is held to the same rule as a plain function: its body must not run
            // on the calling thread.
            EXPECT_NE(std::this_thread::get_id(), caller);
            co_return fail("Bot is not connected.");
          },
          app_handle),
  };
  EXPECT_EQ(call(table, "plain", "{\"name\":\"x\"}"), Answer("\"hi x\""));
  // The error passed to co_return arrives as the answer's error, just as from a plain function.
  // The row takes the app handle, and no state has been registered here.
  EXPECT_EQ(call(table, "coroutine", "{}"), Answer(fail("Bot is not connected.")));
  // A refused task row answers without running.
  auto a = call(table, "plain", "{}");
  ASSERT_TRUE(a && !a->has_value());
  EXPECT_NE(a->error().find("“name”"), std::string::npos);
}

}  // namespace
}  // namespace wavelark::window_api
