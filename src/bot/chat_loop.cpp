#include "bot/chat_loop.hpp"

#include <cstdio>
#include <exception>
#include <memory>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/text.hpp"
#include "engine/automations.hpp"
#include "engine/chat_handler.hpp"
#include "net/tls_line_stream.hpp"
#include "twitch/irc/parser.hpp"

namespace wavelark::bot::chat {

namespace asio = boost::asio;
namespace irc = twitch::irc;

bool valid_login(std::string_view name) {
  if (name.empty() || name.size() > 25) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

std::string outgoing_text(std::string_view text, std::size_t max_chars) {
  std::string out;
  out.reserve(text.size() < max_chars * 4 ? text.size() : max_chars * 4);
  std::size_t chars = 0;
  for (char c : text) {
    const bool continuation = (static_cast<unsigned char>(c) & 0xC0) == 0x80;
    if (!continuation && ++chars > max_chars) break;
    out.push_back(c == '\r' || c == '\n' || c == '\0' ? ' ' : c);
  }
  return out;
}

Pacer::Clock::time_point Pacer::next_slot(Clock::time_point now, std::size_t limit) {
  while (!sent_.empty() && now - sent_.front() >= window_) sent_.pop_front();
  if (limit == 0) limit = 1;
  if (sent_.size() < limit) return now;
  // The line that has to leave the window before one more fits.
  return sent_[sent_.size() - limit] + window_;
}

void Pacer::record(Clock::time_point sent) { sent_.push_back(sent); }

asio::awaitable<Status> write_line(net::LineStream& out, std::string line) {
  for (char& c : line)
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  co_return co_await out.write_line(std::move(line));
}

namespace {

using Clock = std::chrono::steady_clock;
using Strand = asio::strand<asio::any_io_executor>;

// A value from the settings or from Twitch, fit to be quoted in an error text.
std::string quoted(std::string_view value) { return outgoing_text(value, 60); }

std::string duration_text(std::chrono::milliseconds d) {
  using namespace std::chrono;
  if (d >= minutes(1) && d % minutes(1) == milliseconds(0)) {
    const auto n = duration_cast<minutes>(d).count();
    return fmt::format("{} minute{}", n, n == 1 ? "" : "s");
  }
  if (d >= seconds(1) && d % seconds(1) == milliseconds(0)) return fmt::format("{} s", duration_cast<seconds>(d).count());
  return fmt::format("{} ms", d.count());
}

}  // namespace

std::optional<std::string> name_problem(std::string_view login, std::string_view channel) {
  if (!valid_login(text::ascii_lower(channel)))
    return fmt::format("The channel “{}” is not a Twitch name: use 1 to 25 letters, digits or underscores.",
                       quoted(channel));
  if (!valid_login(text::ascii_lower(login)))
    return fmt::format("The bot login “{}” is not a Twitch name: use 1 to 25 letters, digits or underscores.",
                       quoted(login));
  return std::nullopt;
}

namespace {

std::string connect_failure(const net::ConnectError& e) {
  switch (e.stage) {
    case net::ConnectError::Stage::tls_init: return "TLS init failed: " + e.text;
    case net::ConnectError::Stage::handshake: return "TLS handshake failed: " + e.text;
    case net::ConnectError::Stage::connect: break;
  }
  return "IRC connect failed: " + e.text;
}

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

// One open chat connection. Everything it owns is touched only on its strand: the reading loop, the
// paced writer, the silence watch, and the callbacks of the stop signal and the outgoing queue, which
// post themselves there.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(core::App& app, Strand strand, ChatOptions options, core::ChatReceiver outgoing, core::StopReceiver stop)
      : app_(app),
        strand_(strand),
        options_(std::move(options)),
        outgoing_(std::move(outgoing)),
        stop_(std::move(stop)),
        wake_(strand),
        watchdog_(strand),
        pacer_(options_.rate_window) {}

  asio::awaitable<Status> run(std::string token, std::string login, std::string channel) {
    if (auto problem = name_problem(login, channel)) co_return fail(*problem);
    channel_ = channel;
    target_ = "#" + text::ascii_lower(channel);
    if (stop_.should_stop()) co_return Status{};

    net::LineStreamOptions stream_options;
    stream_options.max_line_bytes = options_.max_line_bytes;
    stream_options.connect_timeout = options_.connect_timeout;
    auto opened = co_await net::connect_tls_lines(options_.host, options_.port, stream_options);
    if (!opened) {
      // Stopped meanwhile: the failure no longer matters to anybody.
      if (stop_.should_stop()) co_return Status{};
      co_return fail(connect_failure(opened.error()));
    }
    stream_ = std::move(*opened);
    // A stop that came while connecting: do not log in at all.
    if (stop_.should_stop()) {
      stream_->close();
      co_return Status{};
    }

    const std::string login_lines[] = {
        "CAP REQ :twitch.tv/tags twitch.tv/commands",
        "PASS oauth:" + token,
        "NICK " + text::ascii_lower(login),
        "JOIN " + target_,
    };
    for (const auto& line : login_lines) {
      auto written = co_await write_line(*stream_, line);
      if (!written) {
        stream_->close();
        co_return fail(write_failure(written.error()));
      }
    }

    last_line_ = Clock::now();
    auto self = shared_from_this();
    std::weak_ptr<Connection> weak = self;
    stop_.on_stop([weak, strand = strand_] {
      asio::post(strand, [weak] {
        if (auto c = weak.lock()) c->finish(std::nullopt);
      });
    });
    arm_outgoing();
    auto writer = [self]() -> asio::awaitable<void> { co_await self->write_loop(); };
    asio::co_spawn(strand_, writer, asio::detached);
    auto watch = [self]() -> asio::awaitable<void> { co_await self->watch_silence(); };
    asio::co_spawn(strand_, watch, asio::detached);

    while (!done_) {
      auto read = co_await stream_->read_line();
      if (done_) break;
      if (!read) {
        finish(fmt::format("Reading from Twitch chat failed: {}", read.error()));
        break;
      }
      if (!*read) {
        finish("Twitch closed the chat connection.");
        break;
      }
      last_line_ = Clock::now();
      try {
        co_await handle_line(**read);
      } catch (const std::exception& e) {
        // One message that could not be handled does not end the bot's chat.
        std::fprintf(stderr, "chat: a line from Twitch could not be handled: %s\n", e.what());
      }
    }
    // From here on every send on the queue fails with "channel closed".
    outgoing_.reset();
    if (error_) co_return fail(*error_);
    co_return Status{};
  }

 private:
  static std::string write_failure(const std::string& e) { return fmt::format("Writing to Twitch chat failed: {}", e); }

  // Ends the connection once; the first reason wins. Thereafter every loop leaves at its next turn.
  void finish(std::optional<std::string> error) {
    if (done_) return;
    done_ = true;
    error_ = std::move(error);
    if (stream_) stream_->close();
    wake_.cancel();
    watchdog_.cancel();
  }

  asio::awaitable<void> handle_line(const std::string& line) {
    const auto parsed = irc::split_line(line);
    if (!parsed) co_return;
    const std::string_view command = parsed->command;

    if (command == "PING") {
      // The reply carries the same argument; a server prefix is not echoed.
      const auto after = static_cast<std::size_t>(command.data() - line.data()) + command.size();
      auto written = co_await write_line(*stream_, "PONG" + line.substr(after));
      if (!written) finish(write_failure(written.error()));
    } else if (command == "PRIVMSG") {
      auto chat = irc::parse_privmsg(line, target_);
      // Without a user id every such sender would share one cooldown and one giveaway entry.
      if (chat && !chat->user_id.empty()) on_chat(*chat);
    } else if (command == "USERNOTICE") {
      if (auto event = irc::parse_usernotice(line)) engine::fire_automations(app_, event->kind, event->display_name);
    } else if (command == "USERSTATE") {
      if (parsed->param_count >= 1 && text::iequals_ascii(parsed->params[0], target_)) on_own_state(parsed->tags);
    } else if (command == "001") {
      welcomed_ = true;
    } else if (command == "NOTICE") {
      // Before the welcome, a notice is the login being refused; Twitch closes right after it.
      const std::string_view message = parsed->param_count >= 2 ? parsed->params[1] : std::string_view{};
      const bool login_notice = parsed->param_count >= 1 && parsed->params[0] == "*";
      if (!welcomed_ || login_notice)
        finish(fmt::format("Twitch refused the chat login: {}", quoted(message.empty() ? "no reason given" : message)));
    } else if (command == "RECONNECT") {
      finish("Twitch is restarting its chat server and ended the connection; connect the bot again.");
    }
  }

  void on_chat(const irc::IncomingChat& chat) {
    if (auto state = app_.state()) {
      auto status = state->status.lock();
      ++status->chat_lines;
    }
    nlohmann::ordered_json shown{{"message", chat.text}, {"user", chat.display_name}};
    app_.emit("chat-message", shown.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    if (chat.bits > 0) engine::fire_automations(app_, "cheer", chat.display_name);
    if (auto reply = engine::handle_message(app_, chat, channel_, global_cooldowns_, user_cooldowns_)) say(*reply);
  }

  void on_own_state(std::string_view raw_tags) {
    const auto tags = irc::parse_tags(raw_tags);
    const auto badges = tags.find("badges");
    const auto mod = tags.find("mod");
    const bool privileged = (badges != tags.end() && (contains(badges->second, "broadcaster/") ||
                                                      contains(badges->second, "moderator/"))) ||
                            (mod != tags.end() && mod->second == "1");
    if (privileged != privileged_) {
      privileged_ = privileged;
      wake_.cancel();
    }
  }

  // Queues one chat line behind those already waiting.
  void say(std::string_view text) {
    auto line = outgoing_text(text, options_.max_text_chars);
    if (text::is_blank(line)) return;
    if (waiting_.size() >= options_.max_waiting_lines) return;
    waiting_.push_back(std::move(line));
    wake_.cancel();
  }

  void arm_outgoing() {
    if (!outgoing_ || done_) return;
    std::weak_ptr<Connection> weak = shared_from_this();
    outgoing_->on_ready([weak, strand = strand_] {
      asio::post(strand, [weak] {
        if (auto c = weak.lock()) c->take_outgoing();
      });
    });
  }

  void take_outgoing() {
    if (!outgoing_ || done_) return;
    while (auto line = outgoing_->try_receive()) say(line->text);
    arm_outgoing();
  }

  asio::awaitable<void> write_loop() {
    try {
      while (!done_) {
        if (waiting_.empty()) {
          co_await sleep_until(Clock::time_point::max());
          continue;
        }
        const auto now = Clock::now();
        const auto slot = pacer_.next_slot(now, privileged_ ? options_.rate_limit_privileged : options_.rate_limit);
        if (slot > now) {
          co_await sleep_until(slot);
          continue;  // look again: the limit may have changed, or the connection ended
        }
        std::string text = std::move(waiting_.front());
        waiting_.pop_front();
        pacer_.record(now);
        auto written = co_await write_line(*stream_, "PRIVMSG " + target_ + " :" + text);
        if (!written) finish(write_failure(written.error()));
      }
    } catch (const std::exception& e) {
      finish(fmt::format("Writing to Twitch chat failed: {}", e.what()));
    }
  }

  asio::awaitable<void> sleep_until(Clock::time_point t) {
    wake_.expires_at(t);
    boost::system::error_code ignored;
    co_await wake_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }

  asio::awaitable<void> watch_silence() {
    while (!done_) {
      const auto deadline = last_line_ + options_.silence_limit;
      if (Clock::now() >= deadline) {
        finish(fmt::format("Twitch chat sent nothing for {}; the connection was given up.",
                           duration_text(options_.silence_limit)));
        co_return;
      }
      watchdog_.expires_at(deadline);
      boost::system::error_code ignored;
      co_await watchdog_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
  }

  core::App& app_;
  Strand strand_;
  ChatOptions options_;
  std::optional<core::ChatReceiver> outgoing_;
  core::StopReceiver stop_;
  std::shared_ptr<net::LineStream> stream_;
  asio::steady_timer wake_;
  asio::steady_timer watchdog_;
  Pacer pacer_;
  std::deque<std::string> waiting_;
  std::string channel_;  // as handed in; the engine renders it into replies
  std::string target_;   // "#" + the channel in lower case
  engine::CooldownMap global_cooldowns_;
  engine::CooldownMap user_cooldowns_;
  Clock::time_point last_line_{};
  bool welcomed_ = false;
  bool privileged_ = false;
  bool done_ = false;
  std::optional<std::string> error_;
};

}  // namespace

asio::awaitable<Status> run_chat_loop(core::App& app, std::string access_token, std::string login, std::string channel,
                                      core::ChatReceiver outgoing, core::StopReceiver stop, ChatOptions options) {
  try {
    Strand strand = asio::make_strand(co_await asio::this_coro::executor);
    auto connection =
        std::make_shared<Connection>(app, strand, std::move(options), std::move(outgoing), std::move(stop));
    auto body = [connection, token = std::move(access_token), login = std::move(login),
                 channel = std::move(channel)]() mutable -> asio::awaitable<Status> {
      co_return co_await connection->run(std::move(token), std::move(login), std::move(channel));
    };
    co_return co_await asio::co_spawn(strand, std::move(body), asio::use_awaitable);
  } catch (const std::exception& e) {
    co_return fail(fmt::format("Twitch chat connection failed: {}", e.what()));
  }
}

}  // namespace wavelark::bot::chat
