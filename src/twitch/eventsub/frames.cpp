/*
 * Turns JSON text into typed EventSub frames and plain JSON trees. A recursive codec builds values
 * of unknown shape, while the schemas map named fields onto the structs. A frame is read in two
 * steps: read_envelope takes the metadata and keeps the payload as a raw tree, and
 * read_session_payload is applied to that tree once the message type calls for a session. Failures
 * come back as Result errors.
 */
#include "twitch/eventsub/frames.hpp"

#include "common/json/json_read.hpp"

namespace wavelark::json_read {

// A value of any kind, built from the text with the reader's own nesting guard (128 levels), so a deeply
// nested payload is refused before anything recursive touches it.
template <>
struct Codec<twitch::eventsub::JsonValue> {
  // Chooses the branch from the next character without consuming it, and calls itself for nested
  // values. Only containers count towards the nesting limit, and each gives its level back when it
  // closes: `[{"a":1},{"b":2}]` reaches depth two, not three, because siblings do not add up.
  static Status read(TextReader& r, nlohmann::json& out) {
    const int c = r.peek_ws();
    if (c < 0) return fail(r.at_next("EOF while parsing a value"));
    if (c == '{' || c == '[') {
      if (!r.enter()) return fail(r.at_next("recursion limit exceeded"));
      r.eat();
      if (c == '{') {
        out = nlohmann::json::object();
        auto walked = r.members([&](const std::string& key) -> Status {
          nlohmann::json value;
          if (auto s = read(r, value); !s) return s;
          // Assignment, not insertion: should the walk hand over a key twice, the later value
          // would replace the earlier.
          out[key] = std::move(value);
          return {};
        });
        r.leave();
        return walked;
      }
      out = nlohmann::json::array();
      for (bool first = true;;) {
        auto more = r.next_element(first);
        if (!more) return fail(more.error());
        if (!*more) break;
        nlohmann::json value;
        if (auto s = read(r, value); !s) return s;
        out.push_back(std::move(value));
      }
      auto end = r.end_array();
      r.leave();
      return end;
    }
    if (c == '"') {
      r.eat();
      auto s = r.string_body();
      if (!s) return fail(s.error());
      out = std::move(*s);
      return {};
    }
    if (c == 'n' || c == 't' || c == 'f') {
      r.eat();
      // The first letter is already eaten, so only the rest is matched: `true` is t, then "rue".
      if (auto s = r.ident(c == 'n' ? "ull" : c == 't' ? "rue" : "alse"); !s) return s;
      out = c == 'n' ? nlohmann::json(nullptr) : nlohmann::json(c == 't');
      return {};
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      auto n = r.number();
      if (!n) return fail(n.error());
      // Storing the reader's own number kind keeps large integers exact; 2^64-1 would be rounded
      // as a double.
      switch (n->kind) {
        case Number::Kind::unsigned_int:
          out = n->u;
          break;
        case Number::Kind::signed_int:
          out = n->i;
          break;
        case Number::Kind::floating:
          out = n->f;
          break;
      }
      return {};
    }
    return fail(r.at_next("expected value"));
  }

  static Status from_text(TextReader& r, twitch::eventsub::JsonValue& out) { return read(r, out.value); }
  static Status from_value(const nlohmann::json& v, twitch::eventsub::JsonValue& out) {
    out.value = v;
    return {};
  }
  static void to_value(nlohmann::ordered_json& j, const twitch::eventsub::JsonValue& v) {
    // Dumping and parsing again converts between the two JSON types. The replace handler
    // substitutes invalid UTF-8, where the default one would throw.
    j = nlohmann::ordered_json::parse(v.value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
};

}  // namespace wavelark::json_read

namespace wavelark::twitch::eventsub {

namespace jr = json_read;

// When a defaulted field is absent its value stays null, which the session takes as no id or no
// time: the notification is neither a repeat nor stale.
const jr::Schema<WsMetadata>& json_schema(std::type_identity<WsMetadata>) {
  static const jr::Schema<WsMetadata> schema{
      "WsMetadata",
      WsMetadata{},
      {jr::field<&WsMetadata::message_type>("message_type"),
       jr::field<&WsMetadata::subscription_type>("subscription_type"),
       jr::field<&WsMetadata::message_id>("message_id", jr::defaulted),
       jr::field<&WsMetadata::message_timestamp>("message_timestamp", jr::defaulted)}};
  return schema;
}

// Neither field is defaulted, so a frame without a payload is refused whole.
const jr::Schema<WsEnvelope>& json_schema(std::type_identity<WsEnvelope>) {
  static const jr::Schema<WsEnvelope> schema{
      "WsEnvelope",
      WsEnvelope{},
      {jr::field<&WsEnvelope::metadata>("metadata"), jr::field<&WsEnvelope::payload>("payload")}};
  return schema;
}

// Serves both welcome and reconnect messages. The session keeps its current keepalive when none is
// given, and ignores a reconnect without a URL.
const jr::Schema<SessionInfo>& json_schema(std::type_identity<SessionInfo>) {
  static const jr::Schema<SessionInfo> schema{
      "SessionInfo",
      SessionInfo{},
      {jr::field<&SessionInfo::id>("id"), jr::field<&SessionInfo::reconnect_url>("reconnect_url"),
       jr::field<&SessionInfo::keepalive_timeout_seconds>("keepalive_timeout_seconds")}};
  return schema;
}

const jr::Schema<SessionPayload>& json_schema(std::type_identity<SessionPayload>) {
  static const jr::Schema<SessionPayload> schema{
      "SessionPayload", SessionPayload{}, {jr::field<&SessionPayload::session>("session")}};
  return schema;
}

Result<WsEnvelope> read_envelope(std::string_view text) { return jr::read_text<WsEnvelope>(text); }

Result<SessionPayload> read_session_payload(const nlohmann::json& payload) { return jr::read<SessionPayload>(payload); }

Result<nlohmann::json> parse_json(std::string_view text) {
  auto v = jr::read_text<JsonValue>(text);
  if (!v) return fail(v.error());
  return std::move(v->value);
}

}  // namespace wavelark::twitch::eventsub
