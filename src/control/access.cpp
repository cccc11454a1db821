/*
 * Decides whether a request may use the control API and extracts the chat message from its body.
 * require_auth compares the token header with the hub's current token; read_chat_body checks the
 * content type, then the size, then feeds the bytes to ChatBodySax. That handler tracks only its
 * depth and position while the parser calls it, and records the first shape error instead of
 * stopping, so that a later syntax error is still found. finish() must run after the parse and
 * before the results are read.
 */
#include "control/access.hpp"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <nlohmann/json.hpp>

namespace wavelark::control {
namespace {

// ASCII only and independent of the locale; other bytes pass unchanged.
unsigned char lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Header values may carry any byte; only a tab and visible ASCII can be a token.
bool header_text(std::string_view v) {
  for (unsigned char c : v)
    if (c != '\t' && (c < 32 || c > 126)) return false;
  return true;
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// application/json, or any application/…+json, parameters allowed.
bool json_content_type(std::string_view value) {
  const auto semi = value.find(';');
  // Without a semicolon, semi is npos and substr takes the whole value.
  const auto mime = trim_ows(value.substr(0, semi));
  const auto slash = mime.find('/');
  if (slash == std::string_view::npos) return false;
  const auto type = mime.substr(0, slash);
  const auto subtype = mime.substr(slash + 1);
  if (!iequals(type, "application") || subtype.empty()) return false;
  for (char c : subtype)
    if (c == ' ' || c == '\t' || c == '/') return false;
  if (iequals(subtype, "json")) return true;
  // The size test asks for something before the suffix: "vnd.api+json" passes, a bare "+json" does
  // not.
  return subtype.size() > 5 && iequals(subtype.substr(subtype.size() - 5), "+json");
}

using json = nlohmann::json;

// Walks the document once: checks that it is well-formed and picks out the message, without keeping
// anything else of it.
class ChatBodySax : public nlohmann::json_sax<json> {
 public:
  // Set only by a string in the message slot; it stays empty when a value of another type stands
  // there.
  std::optional<std::string> message;
  std::string shape_error;  // first reason the document is not a chat body
  bool syntax_error = false;
  std::size_t error_at = 0;

  bool null() override { return scalar("null"); }
  bool boolean(bool) override { return scalar("a boolean"); }
  bool number_integer(number_integer_t) override { return scalar("an integer"); }
  bool number_unsigned(number_unsigned_t) override { return scalar("an integer"); }
  bool number_float(number_float_t, const string_t&) override { return scalar("a number"); }
  bool binary(binary_t&) override { return scalar("binary data"); }
  bool string(string_t& val) override {
    // The slot test reads the depth, the pending key and the element count, so it has to come
    // before after_value(), which changes them.
    if (at_message_slot())
      message = std::move(val);
    else
      value_seen("a string");
    after_value();
    return true;
  }
  bool start_object(std::size_t) override {
    if (depth_ == 0)
      root_ = Root::object;
    else
      value_seen("an object");
    // Runs after the checks above, because it raises the depth they rely on.
    after_value_start();
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    if (depth_ == 0)
      root_ = Root::array;
    else
      value_seen("an array");
    after_value_start();
    return true;
  }
  bool end_array() override {
    // An empty array never calls value_seen, so its missing element can only be noticed at the
    // closing bracket.
    if (depth_ == 1 && root_ == Root::array && elements_ == 0) shape("invalid length 0, expected one element");
    return close();
  }
  bool key(string_t& val) override {
    // Only keys of the outermost object count. In {"a":{"message":"x"}} the inner key arrives at
    // depth 2 and is passed over, so finish() reports the field as missing.
    if (depth_ == 1) {
      pending_message_ = val == "message";
      if (pending_message_ && message_key_seen_) shape("duplicate field `message`");
      if (pending_message_) message_key_seen_ = true;
    }
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override {
    syntax_error = true;
    error_at = position;
    // Returning false ends the parse; the other callbacks return true even after a shape error.
    return false;
  }

  void finish() {
    // An error already found explains more than a missing field would. An array root needs no test
    // here, since without a message it has recorded a shape error before.
    if (syntax_error || !shape_error.empty()) return;
    if (root_ == Root::object && !message) shape("missing field `message`");
  }

 private:
  enum class Root { none, object, array };

  bool at_message_slot() const {
    if (depth_ != 1) return false;
    if (root_ == Root::object) return pending_message_;
    // Only the first element of a root array is the message; in ["a", "b"] the second one reaches
    // value_seen as a surplus element.
    return root_ == Root::array && elements_ == 0;
  }
  bool scalar(const char* what) {
    value_seen(what);
    after_value();
    return true;
  }
  // A value that is not the message string: wrong where the message belongs, ignored elsewhere.
  void value_seen(const char* what) {
    // Depth 0 means the whole document is this one value, such as a bare 42.
    if (depth_ == 0)
      shape(fmt::format("invalid type: {}, expected a chat body", what));
    else if (at_message_slot())
      shape(fmt::format("invalid type: {}, expected a string for `message`", what));
    else if (depth_ == 1 && root_ == Root::array)
      shape("invalid length, expected one element");
  }
  void after_value() {
    if (depth_ == 1) {
      pending_message_ = false;
      ++elements_;
    }
  }
  void after_value_start() {
    // At depth 1 the value belongs to the root, so it uses up the pending key and counts as one
    // element; the contents of nested containers leave both alone.
    if (depth_ == 1) {
      pending_message_ = false;
      ++elements_;
    }
    ++depth_;
  }
  bool close() {
    --depth_;
    return true;
  }
  void shape(std::string why) {
    // The first reason wins; later ones are often only its consequences.
    if (shape_error.empty()) shape_error = std::move(why);
  }

  Root root_ = Root::none;
  std::size_t depth_ = 0;
  // Counts the members of a root object too, but is read only for a root array.
  std::size_t elements_ = 0;
  bool pending_message_ = false;
  bool message_key_seen_ = false;
};

}  // namespace

// The returned view points into `headers`, which must outlive it.
std::optional<std::string_view> first_header(const Headers& headers, std::string_view name) {
  for (const auto& [n, v] : headers)
    if (iequals(n, name)) return std::string_view(v);
  return std::nullopt;
}

bool constant_time_equal(std::string_view given, std::string_view expected) {
  // The length is no secret (every token made here has 32 characters); the bytes are.
  if (given.size() != expected.size()) return false;
  if (given.empty()) return true;
  return CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

std::optional<Refusal> require_auth(const Headers& headers, const core::ControlHub& hub) {
  if (!hub.enabled()) return Refusal{503, "Stream Deck control API is disabled"};
  // One copy serves both the empty test and the comparison, so a token changed meanwhile cannot
  // split them.
  const std::string token = hub.token_snapshot();
  if (token.empty()) return Refusal{503, "Stream Deck control token not configured"};
  const auto given = first_header(headers, kTokenHeader);
  if (!given) return Refusal{401, "Invalid or missing token"};
  // A value with other bytes is treated as empty. It then fails the comparison, because an empty
  // token was already answered with 503.
  const std::string_view value = header_text(*given) ? *given : std::string_view();
  if (!constant_time_equal(value, token)) return Refusal{401, "Invalid or missing token"};
  return std::nullopt;
}

std::expected<ChatBody, Refusal> read_chat_body(const Headers& headers, std::string_view body) {
  const auto type = first_header(headers, "content-type");
  if (!type || !json_content_type(*type))
    return std::unexpected(Refusal{415, "Expected a request with Content-Type: application/json"});
  if (body.size() > kMaxBodyBytes) return std::unexpected(Refusal{413, "Request body is larger than 2 MiB"});

  ChatBodySax sax;
  // The JSON reader takes a NUL byte for the end of the input; JSON text never holds a raw one.
  const auto nul = body.find('\0');
  if (nul != std::string_view::npos) {
    sax.syntax_error = true;
    // Positions count from 1: a NUL at offset 3 is reported as byte 4.
    sax.error_at = nul + 1;
  } else {
    // The final true asks for the whole input to be consumed, so text after the document is a
    // syntax error.
    json::sax_parse(body.begin(), body.end(), &sax, nlohmann::detail::input_format_t::json, true);
  }
  sax.finish();
  // Syntax goes before shape: {"message":1 without its closing brace records both errors and
  // answers 400, not 422.
  if (sax.syntax_error)
    return std::unexpected(
        Refusal{400, fmt::format("Failed to parse the request body as JSON: syntax error at byte {}", sax.error_at)});
  if (!sax.shape_error.empty())
    return std::unexpected(Refusal{422, "Failed to read the request body: " + sax.shape_error});
  // With neither error set, the message is present, so the dereference holds.
  return ChatBody{std::move(*sax.message)};
}

}  // namespace wavelark::control
