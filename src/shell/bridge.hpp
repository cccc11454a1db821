#pragma once
// The command bridge's rules, apart from GTK: who may send, what a request may hold, and how answers and
// events travel back into the page. Every request arrives as one text from the page's script message
// handler; everything in it is untrusted until these rules have passed it.
//
// Who may send: the application's own top frame only. The page script (page_script.hpp) is injected into
// the top frame of the application's own pages only, and carries a secret made for this run of the
// program; it puts the secret in front of every request. A frame that never got the script (a sandboxed
// srcdoc frame, a foreign page) cannot know it, and the main frame must still show one of our pages.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace wavelark::shell::bridge {

inline constexpr std::size_t kTokenLength = 32;           // hex digits
inline constexpr std::size_t kMaxRequestBytes = 1 << 20;  // commands carry paths and records, not files
inline constexpr int kMaxDepth = 128;                     // as the core's JSON reader

// A fresh secret for one run of the program: kTokenLength lower-case hex digits from the system's CSPRNG.
std::string new_token();

// Whether `uri` is a page of the application's own front end (wavelark://localhost, its paths, query or
// fragment).
bool is_own_address(std::string_view uri);

// The page script with this run's secret in it.
std::string page_script(std::string_view token);

// One request as the page sent it: {"cmd": text, "args": any}. `args_json` is the arguments' own text
// (not re-encoded); arguments that are not an object count as "{}".
struct Request {
  std::string cmd;
  std::string args_json = "{}";
};

// Reads a request (without the secret in front): at most kMaxRequestBytes, arguments nested at most
// kMaxDepth levels, "cmd" a text given once. Fails with "malformed request to the shell: …" (the JSON
// reader's message), "request to the shell larger than 1048576 bytes" or "arguments of `{cmd}` nested
// deeper than 128 levels". Never recursive, so no nesting can exhaust the stack.
Result<Request> read_request(std::string_view text);

// What to do with one message.
struct Route {
  enum class Kind { refuse, operation, command } kind = Kind::refuse;
  std::string key;        // the command or "plugin:…" operation
  std::string args_json;  // operation and command
  std::string error;      // refuse
};

// The whole check in order: the sender (own page in the main frame and this run's secret in front) before
// anything of the request is read; then the request's caps; then the permission set for "plugin:"
// operations. A sender that fails the check gets "Command {cmd} not allowed by ACL" when its request can be
// read at all.
Route route(std::string_view message, std::string_view main_frame_uri, std::string_view token);

// The text the page's promise resolves with: {"ok":<result JSON>} or {"err":"<text>"}.
std::string reply_envelope(const Result<std::string>& answer);

// The script that hands one event to the page's listeners. `targets` are [callback id, listener id]
// pairs. The payload goes over as a JSON text the page parses itself, so no key of it can act as script
// syntax (a "__proto__" key stays a key). Empty when the payload is not JSON.
struct Target {
  std::int64_t handler;
  std::uint64_t id;
};
std::string event_script(const std::vector<Target>& targets, std::string_view event, std::string_view payload_json);

}  // namespace wavelark::shell::bridge
