// The command bridge's rules: the sender check, the request caps, replies and event delivery.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "shell/bridge.hpp"

namespace wavelark::shell::bridge {
namespace {

// Follows a page message through the bridge and the answers back. A message is the secret directly
// followed by a JSON request; route weighs the secret, the page address and the request, and
// yields a command, an operation or a refusal. The parsing limits are tested on read_request
// alone, and reply_envelope and event_script are tested as the text that goes back to the page.
// The tests share one secret, created once when the program starts, and one page address.
const std::string kToken = new_token();
constexpr const char* kPage = "wavelark://localhost/settings";

// Gives nested empty arrays, so a depth of 2 yields [[]]. The depth limits below are probed with
// it.
std::string deep_array(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(Bridge, TokensAreFreshHex) {
  EXPECT_EQ(kToken.size(), kTokenLength);
  // Only lowercase digits count; an uppercase A to F would fail here.
  EXPECT_EQ(kToken.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(new_token(), kToken);
  const std::string script = page_script(kToken);
  EXPECT_NE(script.find('"' + kToken + '"'), std::string::npos);
  // The quoted secret must have replaced the placeholder everywhere, so no copy of the marker may
  // remain in the script.
  EXPECT_EQ(script.find("__WAVELARK_BRIDGE_TOKEN__"), std::string::npos);
}

// A refusal names the command, so the request is parsed even when the secret is wrong or absent.
// With nothing after the secret there is no command to name, and the parse error comes back
// instead. The page address must match as a whole host: localhost may be followed by a slash, a
// question mark or nothing, while localhost.example shares the prefix and is refused.
TEST(Bridge, OnlyTheOwnTopFrameWithThisRunsSecretIsHeard) {
  const std::string request = R"({"cmd":"get_status","args":{}})";
  const std::string other_token = new_token();
  struct Case {
    std::string message;
    std::string page;
    Route::Kind kind;
    // Compared in every case, so accepted requests must leave the error empty.
    std::string error;
  } cases[] = {
      {kToken + request, kPage, Route::Kind::command, ""},
      {kToken + request, "wavelark://localhost", Route::Kind::command, ""},
      {kToken + request, "wavelark://localhost?x#y", Route::Kind::command, ""},
      // a frame without the page script: no secret, a stale one, or one of another run
      {request, kPage, Route::Kind::refuse, "Command get_status not allowed by ACL"},
      {other_token + request, kPage, Route::Kind::refuse, "Command get_status not allowed by ACL"},
      {kToken.substr(0, 31) + (kToken[31] == '0' ? "1" : "0") + request, kPage, Route::Kind::refuse,
       "Command get_status not allowed by ACL"},
      {kToken, kPage, Route::Kind::refuse, "malformed request to the shell: expected an object at line 1 column 0"},
      {"", kPage, Route::Kind::refuse, "malformed request to the shell: expected an object at line 1 column 0"},
      // the secret is worth nothing once the main frame shows another page
      {kToken + request, "about:blank", Route::Kind::refuse, "Command get_status not allowed by ACL"},
      {kToken + request, "wavelark://localhost.example/", Route::Kind::refuse, "Command get_status not allowed by ACL"},
      {kToken + request, "https://wavelark://localhost/", Route::Kind::refuse, "Command get_status not allowed by ACL"},
      {kToken + request, "", Route::Kind::refuse, "Command get_status not allowed by ACL"},
  };
  for (const auto& c : cases) {
    // Cases run in one loop, so the trace tells which message and page a failure belongs to.
    SCOPED_TRACE(c.message + " from " + c.page);
    const Route r = route(c.message, c.page, kToken);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.error, c.error);
    if (c.kind == Route::Kind::command) {
      EXPECT_EQ(r.key, "get_status");
    }
  }
}

// An operation is told from a command by its name, and its key is the full name including the
// plugin prefix. The arguments come through as JSON text. The fs removal has the same form but is
// not permitted, so it gets the same refusal wording as an untrusted sender.
TEST(Bridge, ShellOperationsPassThePermissionSet) {
  const Route open =
      route(kToken + R"({"cmd":"plugin:opener|open_url","args":{"url":"https://x.test/"}})", kPage, kToken);
  EXPECT_EQ(open.kind, Route::Kind::operation);
  EXPECT_EQ(open.key, "plugin:opener|open_url");
  EXPECT_EQ(open.args_json, R"({"url":"https://x.test/"})");
  const Route remove = route(kToken + R"({"cmd":"plugin:fs|remove","args":{"path":"/"}})", kPage, kToken);
  EXPECT_EQ(remove.kind, Route::Kind::refuse);
  EXPECT_EQ(remove.error, "Command plugin:fs|remove not allowed by ACL");
}

// Depth is counted from the args value itself: 128 nested arrays pass and 129 fail, while an
// object around 127 arrays makes exactly 128. Arguments that are not an object, such as null or a
// list, are read as {}, yet they still have to respect the depth limit. Accepted arguments keep
// their original text, including inner spaces and unicode escapes.
TEST(Bridge, RequestsAreReadWithinTheirCaps) {
  struct Case {
    std::string text;
    std::string cmd;
    std::string args;   // when read
    std::string error;  // when refused
  } cases[] = {
      {R"({"cmd":"x","args":{"a":[1,{"b":null}],"c":"\u00e9"}})", "x", R"({"a":[1,{"b":null}],"c":"\u00e9"})", ""},
      {R"( { "args" : { "k" : 1 } , "cmd" : "x" , "extra" : [[]] } )", "x", R"({ "k" : 1 })", ""},
      {R"({"cmd":"x"})", "x", "{}", ""},
      {R"({"cmd":"x","args":null})", "x", "{}", ""},
      {R"({"cmd":"x","args":[1,2]})", "x", "{}", ""},
      {R"({"cmd":"x","args":)" + deep_array(128) + "}", "x", "{}", ""},
      {R"({"cmd":"x","args":{"a":)" + deep_array(127) + "}}", "x", R"({"a":)" + deep_array(127) + "}", ""},
      {R"({"cmd":"x","args":)" + deep_array(129) + "}", "", "", "arguments of `x` nested deeper than 128 levels"},
      // the shape of a request that used to crash the program before any check
      {R"({"cmd":"x","args":)" + deep_array(20000) + "}", "", "", "arguments of `x` nested deeper than 128 levels"},
      // brackets inside texts are not nesting
      {R"({"cmd":"x","args":{"t":")" + std::string(500, '[') + R"("}})", "x",
       R"({"t":")" + std::string(500, '[') + R"("})", ""},
      {R"({"args":{}})", "", "", "malformed request to the shell: missing field `cmd`"},
      {R"({"cmd":5})", "", "",
       "malformed request to the shell: invalid type: integer `5`, expected a string at line 1 column 8"},
      {R"({"cmd":"x","cmd":"y"})", "", "", "malformed request to the shell: duplicate field `cmd` at line 1 column 17"},
      {R"({"cmd":"x","args":{},"args":{}})", "", "",
       "malformed request to the shell: duplicate field `args` at line 1 column 28"},
      {R"({"cmd":"x"} {})", "", "", "malformed request to the shell: trailing characters at line 1 column 13"},
      {std::string(R"({"cmd":"x")") + '\0' + "}", "", "",
       "malformed request to the shell: expected `,` or `}` at line 1 column 11"},
      {R"({"cmd":"x","args":{"a":})", "", "", "malformed request to the shell: expected value at line 1 column 24"},
      {"[\"x\"]", "", "", "malformed request to the shell: expected an object at line 1 column 1"},
  };
  for (const auto& c : cases) {
    // Clipped because one case holds 40,000 brackets, which would swamp the failure output.
    SCOPED_TRACE(c.text.substr(0, 120));
    auto r = read_request(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->cmd, c.cmd);
      EXPECT_EQ(r->args_json, c.args);
    } else {
      // This has to stop the test on an unexpected success, since the next line reads an error
      // that would not exist.
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST(Bridge, OversizedAndDeepRequestsAreRefusedWhateverTheSender) {
  // The filler alone is as long as the limit, so the JSON around it pushes the request over
  // whatever value the constant has.
  const std::string big = R"({"cmd":"x","args":{"t":")" + std::string(kMaxRequestBytes, 'a') + R"("}})";
  const std::string deep = R"({"cmd":"get_status","args":)" + deep_array(100000) + "}";
  // Both pages send the right secret, but the second is foreign. Getting the size or depth error
  // there, and not the permission error, shows that the limits are applied before the sender is
  // judged.
  for (const std::string& page : {std::string(kPage), std::string("about:srcdoc")}) {
    const Route large = route(kToken + big, page, kToken);
    EXPECT_EQ(large.kind, Route::Kind::refuse);
    EXPECT_EQ(large.error, "request to the shell larger than 1048576 bytes");
    const Route nested = route(kToken + deep, page, kToken);
    EXPECT_EQ(nested.kind, Route::Kind::refuse);
    EXPECT_EQ(nested.error, "arguments of `get_status` nested deeper than 128 levels");
  }
}

TEST(Bridge, RepliesAreJsonEnvelopes) {
  EXPECT_EQ(reply_envelope(std::string(R"({"a":1})")), R"({"ok":{"a":1}})");
  // A success value is inserted as raw JSON, but an error is plain text and must be escaped. The
  // byte 0xff is not valid UTF-8 and becomes the replacement character, so the reply remains valid
  // JSON.
  EXPECT_EQ(reply_envelope(fail("bad \"x\"\n\xff")), R"({"err":"bad \"x\"\n�"})");
}

// The arguments of the _deliver call, read back as JSON.
nlohmann::json deliver_args(const std::string& script) {
  const std::string head = "window.__WAVELARK__&&window.__WAVELARK__._deliver(";
  EXPECT_TRUE(script.starts_with(head)) << script;
  EXPECT_TRUE(script.ends_with(");")) << script;
  // Cuts off the head and the two closing characters, then adds brackets, so a call with a, b and
  // c parses as the array [a,b,c]. Parsing throws if any argument is not valid JSON.
  return nlohmann::json::parse("[" + script.substr(head.size(), script.size() - head.size() - 2) + "]");
}

// The payload is passed as a string holding JSON, not as a script literal. A key such as __proto__
// or a closing script tag therefore stays inside quoted text, and the string must equal the
// payload exactly.
TEST(Bridge, EventPayloadsTravelAsJsonText) {
  const std::vector<Target> targets = {{7, 1}, {9, 2}};
  for (const char* payload : {R"({"__proto__":{"polluted":true},"n":1})", "null", R"("</script>\u2028")", "[1,2]"}) {
    SCOPED_TRACE(payload);
    const auto args = deliver_args(event_script(targets, "chat-line", payload));
    ASSERT_EQ(args.size(), 3u);
    EXPECT_EQ(args[0], nlohmann::json::parse("[[7,1],[9,2]]"));
    EXPECT_EQ(args[1], "chat-line");
    ASSERT_TRUE(args[2].is_string());
    EXPECT_EQ(args[2].get<std::string>(), payload);
  }
  // An empty payload becomes the text null, still as a string argument, so the receiver gets valid
  // JSON.
  EXPECT_EQ(deliver_args(event_script(targets, "e", ""))[2], "null");
  // Not JSON (or a script trying to break out of the call): nothing is delivered.
  EXPECT_EQ(event_script(targets, "e", "1);alert(1"), "");
  // The braces and quotes are well formed here; the invalid UTF-8 byte alone is enough to suppress
  // the whole script.
  EXPECT_EQ(event_script(targets, "e", "{\"a\":\"\xff\"}"), "");
}

}  // namespace
}  // namespace wavelark::shell::bridge
