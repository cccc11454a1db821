#include "bot/chat_loop.hpp"

#include <array>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "common/text.hpp"
#include "core/chat_catch_up.hpp"
#include "core/status.hpp"
#include "db/connection.hpp"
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

core::ChatLimits chat_limits(const ChatOptions& options) {
  return core::ChatLimits{.max_chars = options.max_text_chars,
                          .max_waiting = options.max_waiting_lines,
                          .max_age = options.max_reply_age,
                          .rate_window = options.rate_window,
                          .rate_margin = options.rate_margin};
}

asio::awaitable<Status> write_line(net::LineStream& out, std::string line) {
  for (char& c : line)
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  co_return co_await out.write_line(std::move(line));
}

namespace {

using Clock = std::chrono::steady_clock;
using Strand = asio::strand<asio::any_io_executor>;

// Lines handled under one lock and one commit at most: the window's commands wait no longer than that.
constexpr std::size_t kMaxBatch = 500;

// A value from the settings or from Twitch, fit to be quoted in an error text.
std::string quoted(std::string_view value) { return outgoing_text(value, 60); }

std::string duration_text(std::chrono::milliseconds d) {
  using namespace std::chrono;
  if (d >= minutes(1) && d % minutes(1) == milliseconds(0)) {
    const auto n = duration_cast<minutes>(d).count();
    return fmt::format("{} minute{}", n, n == 1 ? "" : "s");
  }
  if (d >= seconds(1) && d % seconds(1) == milliseconds(0))
    return fmt::format("{} s", duration_cast<seconds>(d).count());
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
    case net::ConnectError::Stage::tls_init:
      return "TLS init failed: " + e.text;
    case net::ConnectError::Stage::handshake:
      return "TLS handshake failed: " + e.text;
    case net::ConnectError::Stage::connect:
      break;
  }
  return "IRC connect failed: " + e.text;
}

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

// The streamer-facing account of what was dropped: "100 entry confirmations and 2 replies".
std::string dropped_list(const std::array<std::size_t, core::kChatKinds>& counts) {
  std::vector<std::string> parts;
  for (std::size_t k = 0; k < core::kChatKinds; ++k)
    if (counts[k] > 0) parts.push_back(core::count_text(static_cast<core::ChatKind>(k), counts[k]));
  if (parts.empty()) return {};
  std::string last = std::move(parts.back());
  parts.pop_back();
  return parts.empty() ? last : text::join(parts, ", ") + " and " + last;
}

// One open chat connection. Everything it owns is touched only on its strand: the reading loop, the
// paced writer, the silence watch, and the callbacks of the stop signal and the outgoing queue, which
// post themselves there. The outgoing queue outlives it: what it could not send waits for the next one.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(core::App& app, Strand strand, ChatOptions options, std::shared_ptr<core::ChatReceiver> outgoing,
             core::StopReceiver stop)
      : app_(app),
        strand_(strand),
        options_(std::move(options)),
        outgoing_(std::move(outgoing)),
        stop_(std::move(stop)),
        wake_(strand),
        watchdog_(strand) {}

  asio::awaitable<ChatEnd> run(std::string token, std::string login, std::string channel) {
    if (auto problem = name_problem(login, channel)) co_return ChatEnd{ChatEnd::How::refused, *problem};
    channel_ = channel;
    target_ = "#" + text::ascii_lower(channel);
    if (stop_.should_stop()) co_return ChatEnd{};

    net::LineStreamOptions stream_options;
    stream_options.max_line_bytes = options_.max_line_bytes;
    stream_options.connect_timeout = options_.connect_timeout;
    auto opened = co_await net::connect_tls_lines(options_.host, options_.port, stream_options);
    if (!opened) {
      // Stopped meanwhile: the failure no longer matters to anybody.
      if (stop_.should_stop()) co_return ChatEnd{};
      co_return ChatEnd{ChatEnd::How::unreachable, connect_failure(opened.error())};
    }
    stream_ = std::move(*opened);
    // A stop that came while connecting: do not log in at all.
    if (stop_.should_stop()) {
      stream_->close();
      co_return ChatEnd{};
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
        co_return ChatEnd{ChatEnd::How::lost, write_failure(written.error())};
      }
    }

    last_line_ = Clock::now();
    auto self = shared_from_this();
    std::weak_ptr<Connection> weak = self;
    stop_.on_stop([weak, strand = strand_] {
      asio::post(strand, [weak] {
        if (auto c = weak.lock()) c->finish(ChatEnd::How::stopped, {});
      });
    });
    auto writer = [self]() -> asio::awaitable<void> { co_await self->write_loop(); };
    asio::co_spawn(strand_, writer, asio::detached);
    auto watch = [self]() -> asio::awaitable<void> { co_await self->watch_silence(); };
    asio::co_spawn(strand_, watch, asio::detached);
    attach_catch_up();

    while (!done_) {
      // Every whole line already received is handled as one batch: a burst of chat costs a few database
      // commits, not one per line.
      std::vector<std::string> batch;
      auto read = co_await stream_->read_line();
      handling_ = true;
      while (!done_ && read && *read) {
        batch.push_back(std::move(**read));
        if (batch.size() >= kMaxBatch || !stream_->line_waiting()) break;
        read = co_await stream_->read_line();
      }
      if (!batch.empty()) {
        last_line_ = Clock::now();
        co_await handle_batch(batch);
      }
      handling_ = false;
      if (done_) break;
      if (!read) {
        finish(ChatEnd::How::lost, fmt::format("Reading from Twitch chat failed: {}", read.error()));
        break;
      }
      if (!*read) {
        finish(ChatEnd::How::lost, "Twitch closed the chat connection.");
        break;
      }
      if (stream_->all_read()) answer_catch_ups();
    }
    detach_catch_up();
    report_dropped(true);
    end_.joined_for = joined_ ? Clock::now() - joined_at_ : Clock::duration{};
    co_return end_;
  }

 private:
  static std::string write_failure(const std::string& e) { return fmt::format("Writing to Twitch chat failed: {}", e); }

  // Ends the connection once; the first reason wins. Thereafter every loop leaves at its next turn.
  void finish(ChatEnd::How how, std::string error) {
    if (done_) return;
    done_ = true;
    // Nothing more will be handled: a draw that waits may go on.
    answer_catch_ups();
    end_.how = how;
    end_.error = std::move(error);
    if (stream_) stream_->close();
    wake_.cancel();
    watchdog_.cancel();
  }

  // ---- a draw waits until every line that reached the connection before it is handled ----

  void attach_catch_up() {
    catch_up_ = core::chat_catch_up(app_);
    std::weak_ptr<Connection> weak = shared_from_this();
    catch_up_id_ = catch_up_->attach([weak, strand = strand_](core::ChatCatchUp::Done done) {
      asio::post(strand, [weak, done = std::move(done)]() mutable {
        auto c = weak.lock();
        if (!c || c->done_) return done();
        c->catch_up_waiters_.push_back(std::move(done));
        // Waiting for the socket with nothing unread: everything that arrived is handled already.
        if (!c->handling_ && c->stream_->waiting() && c->stream_->all_read()) c->answer_catch_ups();
      });
    });
  }

  void detach_catch_up() {
    if (catch_up_) catch_up_->detach(catch_up_id_);
    answer_catch_ups();
  }

  void answer_catch_ups() {
    for (auto& done : std::exchange(catch_up_waiters_, {})) done();
  }

  // ---- handling what Twitch sent ----

  static bool is_privmsg(const std::string& line) {
    const auto parsed = irc::split_line(line);
    return parsed && parsed->command == "PRIVMSG";
  }

  // Lines in the order they came. Each run of channel messages is handled under one database lock and
  // one transaction; the rest (PING, notices, the join) one by one, as they may write to the socket.
  asio::awaitable<void> handle_batch(std::vector<std::string>& lines) {
    for (std::size_t i = 0; i < lines.size() && !done_;) {
      std::size_t end = i;
      while (end < lines.size() && is_privmsg(lines[end])) ++end;
      if (end > i) {
        handle_chat_run(lines, i, end);
        i = end;
        continue;
      }
      try {
        co_await handle_line(lines[i]);
      } catch (const std::exception& e) {
        // One message that could not be handled does not end the bot's chat.
        std::fprintf(stderr, "chat: a line from Twitch could not be handled: %s\n", e.what());
      }
      ++i;
    }
  }

  void handle_chat_run(std::vector<std::string>& lines, std::size_t from, std::size_t to) {
    std::vector<core::ChatOutbound> replies;
    std::vector<std::string> cheers;  // who cheered, for the automations run once the lock is let go
    auto state = app_.state();
    if (!state) return;
    {
      auto db = state->db.lock();
      const bool own_transaction = !db->in_transaction() && db->exec("BEGIN IMMEDIATE").has_value();
      for (std::size_t i = from; i < to && !done_; ++i) {
        try {
          auto chat = irc::parse_privmsg(lines[i], target_);
          // Without a user id every such sender would share one cooldown and one giveaway entry.
          if (chat && !chat->user_id.empty()) on_chat(*db, *chat, replies, cheers);
        } catch (const std::exception& e) {
          std::fprintf(stderr, "chat: a line from Twitch could not be handled: %s\n", e.what());
        }
      }
      if (own_transaction) {
        if (auto committed = db->exec("COMMIT"); !committed) {
          (void)db->exec("ROLLBACK");
          std::fprintf(stderr, "chat: the entries of %zu chat lines could not be stored: %s\n", to - from,
                       committed.error().c_str());
          core::report_database_failure(app_, committed.error());
          // Entries and draws of these lines are undone: confirming them would tell viewers a lie.
          std::erase_if(replies, [](const core::ChatOutbound& r) { return r.kind != core::ChatKind::reply; });
        }
      }
    }
    for (const auto& who : cheers) engine::fire_automations(app_, "cheer", who);
    for (auto& reply : replies) say(std::move(reply));
  }

  asio::awaitable<void> handle_line(const std::string& line) {
    const auto parsed = irc::split_line(line);
    if (!parsed) co_return;
    const std::string_view command = parsed->command;
    const bool for_us = parsed->param_count >= 1 && text::iequals_ascii(parsed->params[0], target_);

    if (command == "PING") {
      // The reply carries the same argument; a server prefix is not echoed.
      const auto after = static_cast<std::size_t>(command.data() - line.data()) + command.size();
      auto written = co_await write_line(*stream_, "PONG" + line.substr(after));
      if (!written) finish(ChatEnd::How::lost, write_failure(written.error()));
    } else if (command == "USERNOTICE") {
      if (auto event = irc::parse_usernotice(line)) engine::fire_automations(app_, event->kind, event->display_name);
    } else if (command == "USERSTATE") {
      if (for_us) {
        on_own_state(parsed->tags);
        on_joined();
      }
    } else if (command == "ROOMSTATE" || command == "JOIN") {
      // Twitch confirms the join with the bot's own JOIN, its USERSTATE and the ROOMSTATE; lines said
      // before it would be lost with a refused login.
      if (for_us) on_joined();
    } else if (command == "001") {
      welcomed_ = true;
    } else if (command == "NOTICE") {
      // Before the welcome, a notice is the login being refused; Twitch closes right after it.
      const std::string_view message = parsed->param_count >= 2 ? parsed->params[1] : std::string_view{};
      const bool login_notice = parsed->param_count >= 1 && parsed->params[0] == "*";
      if (!welcomed_ || login_notice)
        finish(ChatEnd::How::refused,
               fmt::format("Twitch refused the chat login: {}", quoted(message.empty() ? "no reason given" : message)));
    } else if (command == "RECONNECT") {
      finish(ChatEnd::How::lost, "Twitch is restarting its chat server.");
    }
  }

  void on_joined() {
    if (joined_) return;
    joined_ = true;
    joined_at_ = Clock::now();
    wake_.cancel();
    if (options_.on_joined) options_.on_joined();
  }

  // One channel message, with the database held (the status lock is taken after it, as everywhere).
  void on_chat(db::Connection& db, const irc::IncomingChat& chat, std::vector<core::ChatOutbound>& replies,
               std::vector<std::string>& cheers) {
    if (auto state = app_.state()) {
      auto status = state->status.lock();
      ++status->chat_lines;
    }
    nlohmann::ordered_json shown{{"message", chat.text}, {"user", chat.display_name}};
    app_.emit("chat-message", shown.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    if (chat.bits > 0) cheers.push_back(chat.display_name);
    if (auto reply = engine::handle_message(app_, db, chat, channel_, global_cooldowns_, user_cooldowns_,
                                            std::chrono::system_clock::now()))
      replies.push_back(std::move(*reply));
  }

  void on_own_state(std::string_view raw_tags) {
    const auto tags = irc::parse_tags(raw_tags);
    const auto badges = tags.find("badges");
    const auto mod = tags.find("mod");
    const bool privileged = (badges != tags.end() &&
                             (contains(badges->second, "broadcaster/") || contains(badges->second, "moderator/"))) ||
                            (mod != tags.end() && mod->second == "1");
    if (privileged != privileged_) {
      privileged_ = privileged;
      wake_.cancel();
    }
  }

  // Queues the connection's own answer with everything else that waits.
  void say(core::ChatOutbound line) {
    const auto kind = line.kind;
    if (auto taken = outgoing_->push(std::move(line)); !taken) ++refused_[static_cast<std::size_t>(kind)];
    wake_.cancel();
  }

  void arm_outgoing() {
    std::weak_ptr<Connection> weak = shared_from_this();
    outgoing_->on_ready([weak, strand = strand_] {
      asio::post(strand, [weak] {
        if (auto c = weak.lock()) c->wake_.cancel();
      });
    });
  }

  // What was dropped goes to the log and into the status's last error, at most every
  // drop_report_every (and at the end of the connection), so a flood of entries reports a few times.
  // Returns when the next report may go.
  Clock::time_point report_dropped(bool now_or_never = false) {
    pending_ += outgoing_->take_dropped();
    for (std::size_t k = 0; k < core::kChatKinds; ++k) pending_.too_many[k] += std::exchange(refused_[k], 0);
    const auto now = Clock::now();
    if (!pending_.any()) return Clock::time_point::max();
    if (!now_or_never && now < next_report_) return next_report_;
    next_report_ = now + options_.drop_report_every;
    const auto report = std::exchange(pending_, core::ChatDropped{});
    const auto too_many = dropped_list(report.too_many);
    const auto too_old = dropped_list(report.too_old);
    std::string why;
    if (!too_many.empty()) why = fmt::format("{} (too many waiting)", too_many);
    if (!too_old.empty())
      why += fmt::format("{}{} (not sent within {})", why.empty() ? "" : ", ", too_old,
                         duration_text(options_.max_reply_age));
    std::fprintf(stderr, "chat: not sent: %s\n", why.c_str());
    std::array<std::size_t, core::kChatKinds> all{};
    for (std::size_t k = 0; k < core::kChatKinds; ++k) all[k] = report.too_many[k] + report.too_old[k];
    std::string text = fmt::format("The bot had more to say than Twitch allows: {} {} not sent.", dropped_list(all),
                                   report.total() == 1 ? "was" : "were");
    if (!privileged_) text += " As a moderator of the channel the bot may say five times as much.";
    if (auto state = app_.state()) {
      auto status = state->status.lock();
      status->last_error = std::move(text);
      core::emit_status_changed(app_, *status);
    }
    return next_report_;
  }

  asio::awaitable<void> write_loop() {
    try {
      while (!done_) {
        const auto report_at = report_dropped();
        if (!joined_) {
          co_await sleep_until(report_at);
          continue;
        }
        const auto now = Clock::now();
        const auto due = outgoing_->next_due(now, privileged_ ? options_.rate_limit_privileged : options_.rate_limit);
        if (!due) {
          arm_outgoing();
          co_await sleep_until(report_at);
          continue;
        }
        if (*due > now) {
          co_await sleep_until(std::min(*due, report_at));
          continue;  // look again: the limit may have changed, or the connection ended
        }
        auto line = outgoing_->pop(now);
        if (!line) continue;
        auto written = co_await write_line(*stream_, "PRIVMSG " + target_ + " :" + line->text);
        if (!written) finish(ChatEnd::How::lost, write_failure(written.error()));
      }
    } catch (const std::exception& e) {
      finish(ChatEnd::How::lost, write_failure(e.what()));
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
        finish(ChatEnd::How::lost, fmt::format("Twitch chat sent nothing for {}; the connection was given up.",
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
  std::shared_ptr<core::ChatReceiver> outgoing_;
  core::StopReceiver stop_;
  std::shared_ptr<net::LineStream> stream_;
  asio::steady_timer wake_;
  asio::steady_timer watchdog_;
  std::string channel_;  // as handed in; the engine renders it into replies
  std::string target_;   // "#" + the channel in lower case
  engine::CooldownMap global_cooldowns_;
  engine::CooldownMap user_cooldowns_;
  Clock::time_point last_line_{};
  Clock::time_point joined_at_{};
  Clock::time_point next_report_{};
  std::array<std::size_t, core::kChatKinds> refused_{};
  core::ChatDropped pending_;
  std::shared_ptr<core::ChatCatchUp> catch_up_;
  std::uint64_t catch_up_id_ = 0;
  std::vector<core::ChatCatchUp::Done> catch_up_waiters_;
  bool handling_ = false;  // lines taken from the stream are not all handled yet
  bool welcomed_ = false;
  bool joined_ = false;
  bool privileged_ = false;
  bool done_ = false;
  ChatEnd end_;
};

}  // namespace

asio::awaitable<ChatEnd> run_chat_loop(core::App& app, std::string access_token, std::string login, std::string channel,
                                       std::shared_ptr<core::ChatReceiver> outgoing, core::StopReceiver stop,
                                       ChatOptions options) {
  try {
    Strand strand = asio::make_strand(co_await asio::this_coro::executor);
    auto connection =
        std::make_shared<Connection>(app, strand, std::move(options), std::move(outgoing), std::move(stop));
    auto body = [connection, token = std::move(access_token), login = std::move(login),
                 channel = std::move(channel)]() mutable -> asio::awaitable<ChatEnd> {
      co_return co_await connection->run(std::move(token), std::move(login), std::move(channel));
    };
    co_return co_await asio::co_spawn(strand, std::move(body), asio::use_awaitable);
  } catch (const std::exception& e) {
    co_return ChatEnd{ChatEnd::How::lost, fmt::format("Twitch chat connection failed: {}", e.what())};
  }
}

}  // namespace wavelark::bot::chat
