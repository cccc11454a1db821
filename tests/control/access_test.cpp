// The access check and the chat body reader, case by case.
#include "control/access.hpp"

#include <gtest/gtest.h>

namespace wavelark::control {
namespace {

constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

// expected is the refusal the check returns, or nullopt when the request is let through; an empty
// stored string means that no token is configured.
struct AuthCase {
  const char* name;
  bool enabled;
  std::string stored;
  Headers headers;
  std::optional<Refusal> expected;
};

TEST(RequireAuth, ChecksSwitchThenTokenThenFirstHeader) {
  const Refusal off{503, "Stream Deck control API is disabled"};
  const Refusal unset{503, "Stream Deck control token not configured"};
  const Refusal wrong{401, "Invalid or missing token"};
  const std::string t = kToken;
  // Order decides the answer: the switch is tested before the token, so a right token still gets
  // 503 while off. The unset test has to come before the comparison, as an empty header would
  // otherwise equal the empty stored token. Header names match in any case but values byte for
  // byte, and with repeated headers only the first counts, so a right token in second place does
  // not help.
  const AuthCase cases[] = {
      {"off, right token", false, t, {{"x-wavelark-token", t}}, off},
      {"off, no token stored", false, "", {}, off},
      {"on, no token stored, header empty", true, "", {{"x-wavelark-token", ""}}, unset},
      {"on, no token stored, any header", true, "", {{"x-wavelark-token", "anything"}}, unset},
      {"no header", true, t, {{"authorization", t}}, wrong},
      {"right token", true, t, {{"x-wavelark-token", t}}, std::nullopt},
      {"name in capitals", true, t, {{"X-WAVELARK-TOKEN", t}}, std::nullopt},
      {"name in mixed case", true, t, {{"X-Wavelark-Token", t}}, std::nullopt},
      {"value in other case", true, t, {{"x-wavelark-token", "0123456789ABCDEF0123456789ABCDEF"}}, wrong},
      {"prefix", true, t, {{"x-wavelark-token", t.substr(0, 31)}}, wrong},
      {"longer", true, t, {{"x-wavelark-token", t + "0"}}, wrong},
      {"blank around", true, t, {{"x-wavelark-token", " " + t}}, wrong},
      {"empty value", true, t, {{"x-wavelark-token", ""}}, wrong},
      {"first of two counts (right first)",
       true,
       t,
       {{"x-wavelark-token", t}, {"X-Wavelark-Token", "nope"}},
       std::nullopt},
      {"first of two counts (wrong first)", true, t, {{"x-wavelark-token", "nope"}, {"x-wavelark-token", t}}, wrong},
  };
  for (const auto& c : cases) {
    // A fresh hub per case, so no switch or token carries over.
    core::ControlHub hub(1920, c.enabled, c.stored);
    EXPECT_EQ(require_auth(c.headers, hub), c.expected) << c.name;
  }
}

TEST(RequireAuth, ValueOutsideVisibleAsciiCountsAsEmpty) {
  // A stored token holding such a byte can never be matched; a tab is allowed.
  const std::string odd = "caf\xc3\xa9";
  core::ControlHub hub(1920, true, odd);
  // Header and stored token are the same bytes here, yet the é makes the header count as empty, so
  // the answer is 401 and not a match.
  EXPECT_EQ(require_auth({{"x-wavelark-token", odd}}, hub), (Refusal{401, "Invalid or missing token"}));
  hub.set_token("a\tb");
  EXPECT_EQ(require_auth({{"x-wavelark-token", "a\tb"}}, hub), std::nullopt);
  // The length of 3 keeps the NUL and the b; built from the bare literal, the token would be just
  // a and would match.
  hub.set_token(std::string("a\0b", 3));
  EXPECT_EQ(require_auth({{"x-wavelark-token", std::string("a\0b", 3)}}, hub),
            (Refusal{401, "Invalid or missing token"}));
}

TEST(RequireAuth, SeesSwitchAndTokenChangesAtOnceAndResetLocksOut) {
  // One hub serves the whole test and each step builds on the one before: 503 while off, let
  // through when on, 401 once the token changes. The check therefore has to read the hub afresh on
  // each call.
  core::ControlHub hub(1920, false, kToken);
  const Headers h{{"x-wavelark-token", kToken}};
  EXPECT_EQ(require_auth(h, hub)->status, 503);
  hub.set_enabled(true);
  EXPECT_EQ(require_auth(h, hub), std::nullopt);
  hub.set_token("other");
  EXPECT_EQ(require_auth(h, hub)->status, 401);
  hub.set_token(kToken);
  hub.reset();
  EXPECT_FALSE(hub.enabled());
  EXPECT_EQ(hub.token_snapshot(), "");
  hub.set_enabled(true);  // on again without a new token: still nobody gets in
  EXPECT_EQ(require_auth(h, hub), (Refusal{503, "Stream Deck control token not configured"}));
}

// A nullopt content_type sends no header at all. For a refusal only the status is compared, and
// message stays empty and unused.
struct BodyCase {
  const char* name;
  std::optional<std::string> content_type;
  std::string body;
  int status;           // 0: accepted
  std::string message;  // the message read when accepted
};

TEST(ReadChatBody, AcceptsObjectOrOneElementArrayAndRefusesTheRest) {
  const std::string json = "application/json";
  // The checks run in a fixed order, content type (415), syntax (400), shape (422), and bodies
  // with two faults pin it: text/plain with a lone { gives 415, and {"message":1, gives 400 though
  // the number is wrong too. The message is not trimmed, so " hi " keeps its blanks.
  const BodyCase cases[] = {
      {"plain object", json, R"({"message":"hello"})", 0, "hello"},
      {"extra keys ignored, nested too", json, R"({"a":{"message":1},"message":" hi ","b":[1,[2]]})", 0, " hi "},
      {"one-element array", json, R"(["hello"])", 0, "hello"},
      {"charset parameter", "application/json; charset=utf-8", R"({"message":"x"})", 0, "x"},
      {"+json type, any case", "Application/Vnd.Wavelark+JSON", R"({"message":"x"})", 0, "x"},
      {"escapes decoded", json, R"({"message":"caf\u00e9 \"q\""})", 0, "caf\xc3\xa9 \"q\""},
      {"white space only is still a body", json, R"({"message":"   "})", 0, "   "},

      {"no content type", std::nullopt, R"({"message":"x"})", 415, ""},
      {"text/plain", "text/plain", R"({"message":"x"})", 415, ""},
      {"json-like subtype", "application/jsonx", R"({"message":"x"})", 415, ""},
      {"bare +json", "application/+json", R"({"message":"x"})", 415, ""},
      {"content type checked before syntax", "text/plain", "{", 415, ""},

      {"empty body", json, "", 400, ""},
      {"truncated", json, R"({"message":"x")", 400, ""},
      {"trailing text", json, R"({"message":"x"} x)", 400, ""},
      {"NUL after the document", json, std::string(R"({"message":"x"})") + '\0' + "junk", 400, ""},
      {"invalid UTF-8 in a string", json, "{\"message\":\"\xff\"}", 400, ""},
      {"syntax checked before shape", json, R"({"message":1,)", 400, ""},

      {"empty object", json, "{}", 422, ""},
      {"message a number", json, R"({"message":5})", 422, ""},
      {"message null", json, R"({"message":null})", 422, ""},
      {"message an object", json, R"({"message":{"text":"x"}})", 422, ""},
      {"message twice", json, R"({"message":"a","message":"b"})", 422, ""},
      {"key in other case", json, R"({"Message":"x"})", 422, ""},
      {"empty array", json, "[]", 422, ""},
      {"two-element array", json, R"(["a","b"])", 422, ""},
      {"array of a number", json, "[1]", 422, ""},
      {"bare string", json, R"("hello")", 422, ""},
  };
  for (const auto& c : cases) {
    Headers h;
    if (c.content_type) h.emplace_back("Content-Type", *c.content_type);
    auto r = read_chat_body(h, c.body);
    if (c.status == 0) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().message;
      EXPECT_EQ(r->message, c.message) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().status, c.status) << c.name << ": " << r.error().message;
    }
  }
}

TEST(ReadChatBody, SizeLimitAndDeepNesting) {
  const Headers h{{"content-type", "application/json"}};
  // Exactly the limit is read; one byte more is refused before parsing.
  std::string at_limit = R"({"message":"x","pad":")";
  // The opening part is 22 bytes and the closing quote and brace take 2, so kMaxBodyBytes - 24
  // letters fill the body to exactly the limit.
  at_limit += std::string(kMaxBodyBytes - at_limit.size() - 2, 'a') + "\"}";
  ASSERT_EQ(at_limit.size(), kMaxBodyBytes);
  EXPECT_TRUE(read_chat_body(h, at_limit));
  // A trailing space is valid JSON, so only the size can cause this refusal.
  EXPECT_EQ(read_chat_body(h, at_limit + " ").error().status, 413);

  // A million levels of nesting under an ignored key: read without recursion.
  const std::size_t depth = 1'000'000;
  // This body is 2,000,023 bytes, so kMaxBodyBytes must not drop below that, or the size check
  // would refuse it before the nesting is tried.
  std::string deep = R"({"message":"x","deep":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
  auto r = read_chat_body(h, deep);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->message, "x");
}

}  // namespace
}  // namespace wavelark::control
