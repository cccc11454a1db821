#pragma once
// The bot's one connection to the Twitch chat server: IRC over TLS. It logs in, joins the channel, answers
// PINGs, counts and shows every channel message, lets the engine answer it, turns channel events into
// automation triggers and says in the channel what the rest of the application queues. It never
// reconnects by itself; every end other than a stop is an error text the streamer can read.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/app.hpp"
#include "core/chat_queue.hpp"
#include "core/stop_signal.hpp"
#include "common/result.hpp"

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
  std::size_t rate_limit_privileged = 100;  // the bot is the broadcaster or a moderator
  std::size_t max_text_chars = 500;         // Twitch's longest chat message
  std::size_t max_line_bytes = 64 * 1024;   // a longer line from the server ends the connection
  // Lines waiting for their turn beyond this are dropped: at 20 lines per 30 s they would come far too late.
  std::size_t max_waiting_lines = 1000;
};

// Runs the connection until the stop signal says stop (no error), or until it fails or the server ends it
// (the error text). `login` and `channel` are taken as stored and lower-cased here; the receiver is dropped
// on return, so later sends on its queue fail with "channel closed".
boost::asio::awaitable<Status> run_chat_loop(core::App& app, std::string access_token, std::string login,
                                             std::string channel, core::ChatReceiver outgoing, core::StopReceiver stop,
                                             ChatOptions options = {});

// Writes one line and its CR LF. CR, LF and NUL inside the line become blanks, so no text can smuggle in a
// second command.
boost::asio::awaitable<Status> write_line(net::LineStream& out, std::string line);

// ---- pieces of the connection, exposed for tests ----

// A Twitch login or channel name: 1 to 25 of a-z, 0-9 and "_".
bool valid_login(std::string_view name);
// Why the bot cannot use this login or channel (after ASCII lower-casing), as a text for the streamer;
// nothing when both are fine. Anything else could smuggle IRC commands into the login lines.
std::optional<std::string> name_problem(std::string_view login, std::string_view channel);

// The text as it may go out in one chat message: CR, LF and NUL become blanks, and it is cut to
// `max_chars` characters (whole UTF-8 sequences).
std::string outgoing_text(std::string_view text, std::size_t max_chars);

// How many lines went out in the last window decides when the next one may go.
class Pacer {
 public:
  using Clock = std::chrono::steady_clock;
  explicit Pacer(std::chrono::milliseconds window) : window_(window) {}
  // The earliest time at or after `now` when one more line keeps within `limit` lines per window.
  Clock::time_point next_slot(Clock::time_point now, std::size_t limit);
  void record(Clock::time_point sent);

 private:
  std::chrono::milliseconds window_;
  std::deque<Clock::time_point> sent_;
};

}  // namespace wavelark::bot::chat
