#pragma once
// The bot's one connection to the Twitch chat server: IRC over TLS. It logs in, joins the channel, answers
// PINGs, counts and shows every channel message, lets the engine answer it, turns channel events into
// automation triggers and says in the channel what the rest of the application queues, paced within
// Twitch's message limit. One call is one connection; getting a lost one back is the bot's business.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "core/app.hpp"
#include "core/chat_queue.hpp"
#include "core/stop_signal.hpp"

namespace wavelark::net {
class LineStream;
}

namespace wavelark::bot::chat {

struct ChatOptions {
  std::string host = "irc.chat.twitch.tv";
  std::uint16_t port = 6697;
  std::chrono::milliseconds connect_timeout{10'000};
  // Twitch pings about every five minutes; a connection that stays quiet longer than this is dead.
  std::chrono::milliseconds silence_limit{std::chrono::minutes(6)};
  // Twitch drops (and eventually locks out) an account that says more than its limit per window.
  std::chrono::milliseconds rate_window{30'000};
  std::size_t rate_limit = 20;
  std::size_t rate_limit_privileged = 100;       // the bot is the broadcaster or a moderator
  std::size_t rate_margin = 2;                   // lines per window left unused (see core::ChatLimits)
  std::chrono::milliseconds rate_jitter{1'000};  // see core::ChatLimits
  // The least time between two lines, as well-kept clients keep it; a regular user also keeps the
  // room's slow mode.
  std::chrono::milliseconds min_gap{1'100};
  std::chrono::milliseconds min_gap_privileged{100};  // broadcaster, moderator or VIP
  std::size_t max_text_chars = 500;                   // Twitch's longest chat message
  std::size_t max_line_bytes = 64 * 1024;             // a longer line from the server ends the connection
  // Messages waiting for their turn; beyond this the least important give way.
  std::size_t max_waiting_lines = 1000;
  // A reply or entry confirmation not sent by then is dropped: it answers nobody any more.
  std::chrono::milliseconds max_reply_age{60'000};
  // Getting a lost connection back: the first wait, doubled after each failed try up to the longest; a
  // connection that stayed joined for `stable_after` starts again from the first.
  std::chrono::milliseconds reconnect_first{1'000};
  std::chrono::milliseconds reconnect_longest{60'000};
  std::chrono::milliseconds stable_after{60'000};
  // Drops and refusals are reported at most this often (log and the status's last error).
  std::chrono::milliseconds drop_report_every{10'000};
  // Called (on the connection's own strand) once Twitch has confirmed the join.
  std::function<void()> on_joined;
};

// The outgoing queue's limits for these options.
core::ChatLimits chat_limits(const ChatOptions& options);

// How one connection ended.
struct ChatEnd {
  enum class How {
    stopped,      // the stop signal said stop, or was dropped
    lost,         // it had been open: RECONNECT, the server closed it, a read or write failed, silence
    unreachable,  // it could not be opened (connect, TLS)
    refused,      // Twitch refused the login, or the login or channel cannot be used: trying again is no use
  };
  How how = How::stopped;
  std::string error;  // why, for every end but a stop
  // How long it stayed joined to the channel (zero when it never joined).
  std::chrono::steady_clock::duration joined_for{};
};

// Runs one connection until the stop signal says stop, or until it fails or the server ends it.
// `login` and `channel` are taken as stored and lower-cased here. Queued lines go out only once the
// channel is joined; what has not gone out stays in `outgoing` for the next connection.
boost::asio::awaitable<ChatEnd> run_chat_loop(core::App& app, std::string access_token, std::string login,
                                              std::string channel, std::shared_ptr<core::ChatReceiver> outgoing,
                                              core::StopReceiver stop, ChatOptions options = {});

// Writes one line and its CR LF. CR, LF and NUL inside the line become blanks, so no text can smuggle in a
// second command.
boost::asio::awaitable<Status> write_line(net::LineStream& out, std::string line);

// ---- pieces of the connection, exposed for tests ----

// A Twitch login or channel name: 1 to 25 of a-z, 0-9 and "_".
bool valid_login(std::string_view name);
// Why the bot cannot use this login or channel (after ASCII lower-casing), as a text for the streamer;
// nothing when both are fine. Anything else could smuggle IRC commands into the login lines.
std::optional<std::string> name_problem(std::string_view login, std::string_view channel);

// `text` cut to `max_chars` characters (whole UTF-8 sequences), CR, LF and NUL as blanks: a value from
// outside, fit to be quoted in one line.
std::string outgoing_text(std::string_view text, std::size_t max_chars);

}  // namespace wavelark::bot::chat
