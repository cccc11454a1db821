#pragma once
// Reading what Twitch sends: EventSub WebSocket frames and the Helix answers of the ad machinery. All of it
// goes through the strict reader (positions and repeated keys in its messages, nesting capped), so a
// hostile frame can neither exhaust the stack nor slip a second `metadata` past the checks.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace wavelark::twitch::eventsub {

// Any JSON value, read with the nesting limit of the strict reader.
struct JsonValue {
  nlohmann::json value;
};

struct WsMetadata {
  std::string message_type;
  std::optional<std::string> subscription_type;
  // Lets a redelivered notification be recognised; read as any value, so an odd one never fails a frame.
  JsonValue message_id;
  // When Twitch sent it (RFC 3339); read as any value for the same reason.
  JsonValue message_timestamp;
};

struct WsEnvelope {
  WsMetadata metadata;
  JsonValue payload;
};

struct SessionInfo {
  std::string id;
  std::optional<std::string> reconnect_url;
  std::optional<std::uint64_t> keepalive_timeout_seconds;
};

struct SessionPayload {
  SessionInfo session;
};

// One text frame. Errors are the reader's texts ("missing field `payload` at line 1 column 40").
Result<WsEnvelope> read_envelope(std::string_view text);
// The `session` record of a welcome or reconnect payload.
Result<SessionPayload> read_session_payload(const nlohmann::json& payload);
// Any JSON text (an answer body), nesting capped.
Result<nlohmann::json> parse_json(std::string_view text);

}  // namespace wavelark::twitch::eventsub
