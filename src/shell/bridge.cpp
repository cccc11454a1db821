/*
 * Checks messages from the page and builds the texts that go back. page_script puts the secret
 * from new_token into the injected script; route then expects that secret in the first 32
 * characters of a message, reads the JSON after it with read_request and sorts the result into
 * refusal, operation or command. Replies leave through reply_envelope and events through
 * event_script. Nothing is stored between calls, so the caller has to keep the token and pass the
 * same one to page_script and route.
 */
#include "shell/bridge.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "common/json/json_read.hpp"
#include "common/uuid.hpp"
#include "shell/page_script.hpp"
#include "shell/permissions.hpp"

namespace wavelark::shell::bridge {

namespace {

constexpr std::string_view kOrigin = "wavelark://localhost";
constexpr std::string_view kTokenMark = "__WAVELARK_BRIDGE_TOKEN__";

// Invalid UTF-8 is replaced instead of making dump throw, so an odd error text still yields a
// reply.
std::string dump(const nlohmann::json& j) { return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

bool is_hex(std::string_view s) {
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Compares without stopping at the first difference, so the time taken tells nothing about the secret.
bool same_secret(std::string_view a, std::string_view b) {
  // An empty secret matches nothing, not even another empty one.
  if (a.size() != b.size() || a.empty()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string malformed(std::string_view why) { return fmt::format("malformed request to the shell: {}", why); }

Route refuse(std::string error) {
  Route r;
  r.error = std::move(error);
  return r;
}

}  // namespace

std::string new_token() {
  unsigned char bytes[kTokenLength / 2];
  secure_random_bytes(bytes, sizeof bytes);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  // Each byte gives two digits, high half first: 0x3c becomes '3' and 'c', so 16 bytes fill the 32
  // characters.
  for (unsigned char b : bytes) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

bool is_own_address(std::string_view uri) {
  if (!uri.starts_with(kOrigin)) return false;
  if (uri.size() == kOrigin.size()) return true;
  const char next = uri[kOrigin.size()];
  return next == '/' || next == '?' || next == '#';
}

std::string page_script(std::string_view token) {
  std::string script(kPageScript);
  const auto at = script.find(kTokenMark);
  if (at != std::string::npos) script.replace(at, kTokenMark.size(), token);
  return script;
}

Result<Request> read_request(std::string_view text) {
  if (text.size() > kMaxRequestBytes)
    return fail(fmt::format("request to the shell larger than {} bytes", kMaxRequestBytes));
  namespace jr = json_read;
  jr::TextReader r(text);
  if (r.peek_ws() != '{') return fail(malformed(r.at_next("expected an object")));
  r.eat();
  Request out;
  bool have_cmd = false, have_args = false;
  std::string_view args;
  auto walked = r.members([&](const std::string& key) -> Status {
    if (key == "cmd") {
      if (have_cmd) return fail(r.at(jr::duplicate_field("cmd")));
      have_cmd = true;
      if (r.peek_ws() != '"') return fail(r.invalid_type_here("a string"));
      r.eat();
      auto cmd = r.string_body();
      if (!cmd) return fail(cmd.error());
      out.cmd = std::move(*cmd);
      return {};
    }
    if (key == "args") {
      if (have_args) return fail(r.at(jr::duplicate_field("args")));
      have_args = true;
      // Called for its effect alone: it moves past white space so that the slice starts at the
      // value itself, which the test for '{' further down relies on.
      r.peek_ws();
      const std::size_t start = r.offset();
      if (auto s = r.skip_value(); !s) return s;
      args = text.substr(start, r.offset() - start);
      return {};
    }
    return r.skip_value();
  });
  if (!walked) return fail(malformed(walked.error()));
  if (auto s = r.finish(); !s) return fail(malformed(s.error()));
  if (!have_cmd) return fail(malformed(jr::missing_field("cmd")));
  if (!jr::check_nesting(args, kMaxDepth))
    return fail(fmt::format("arguments of `{}` nested deeper than {} levels", out.cmd, kMaxDepth));
  if (!args.empty() && args.front() == '{') out.args_json = std::string(args);
  return out;
}

Route route(std::string_view message, std::string_view main_frame_uri, std::string_view token) {
  const bool own_sender = is_own_address(main_frame_uri) && message.size() >= kTokenLength &&
                          same_secret(message.substr(0, kTokenLength), token);
  if (!own_sender) {
    // Named in the refusal when it can be read (within the same caps); a stale or guessed secret in front
    // is passed over for that.
    std::string_view body = message;
    // 32 hex digits are dropped only if '{' follows them; otherwise the message is read from its
    // start. Either way the outcome is a refusal, and only its text differs.
    if (body.size() > kTokenLength && body[kTokenLength] == '{' && is_hex(body.substr(0, kTokenLength)))
      body.remove_prefix(kTokenLength);
    auto request = read_request(body);
    return refuse(request ? acl_refusal(request->cmd) : request.error());
  }
  auto request = read_request(message.substr(kTokenLength));
  if (!request) return refuse(std::move(request.error()));
  Route r;
  r.key = std::move(request->cmd);
  r.args_json = std::move(request->args_json);
  if (r.key.starts_with("plugin:")) {
    if (!is_allowed(r.key, kMainWindow)) return refuse(acl_refusal(r.key));
    r.kind = Route::Kind::operation;
  } else {
    r.kind = Route::Kind::command;
  }
  return r;
}

std::string reply_envelope(const Result<std::string>& answer) {
  // The answer is spliced in as it is, so it must already be JSON text; the error is plain text
  // and gets encoded.
  return answer ? "{\"ok\":" + *answer + "}" : dump(nlohmann::json{{"err", answer.error()}});
}

std::string event_script(const std::vector<Target>& targets, std::string_view event, std::string_view payload_json) {
  if (payload_json.empty()) payload_json = "null";
  if (!nlohmann::json::accept(payload_json)) return {};  // not JSON: dropped rather than handed on
  nlohmann::json list = nlohmann::json::array();
  for (const auto& t : targets) list.push_back({t.handler, t.id});
  // The payload is encoded a second time, as a string: handler 7, id 3, event "x" and an empty
  // payload give _deliver([[7,3]],"x","null"). The leading && makes the script do nothing while
  // the page has no __WAVELARK__ object.
  return "window.__WAVELARK__&&window.__WAVELARK__._deliver(" + dump(list) + "," + dump(nlohmann::json(event)) + "," +
         dump(nlohmann::json(payload_json)) + ");";
}

}  // namespace wavelark::shell::bridge
