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
#include "db/grouped.hpp"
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
                          .rate_margin = options.rate_margin,
                          .rate_jitter = options.rate_jitter};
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
  Connection(core::App& app, const Strand& strand, ChatOptions options, std::shared_ptr<core::ChatReceiver> outgoing,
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
    login_ = text::ascii_lower(login);
    if (stop_.should_stop()) co_return ChatEnd{};

    net::LineStreamOptions stream_options;
    stream_options.max_line_bytes = options_.max_line_bytes;
    stream_options.connect_timeout = options_.connect_timeout;
    // One bad byte in a viewer's line costs that line, not the connection (checked per line below).
    stream_options.require_utf8 = false;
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
      // Every line already received is handled as one batch: a burst of chat costs a few database commits,
      // not one per line. "Received" counts what the TLS layer and the socket hold too, not only the whole
      // lines already decrypted: Twitch may send each line in a TLS record of its own.
      std::vector<std::string> batch;
      auto read = co_await stream_->read_line();
      handling_ = true;
      while (!done_ && read && *read) {
        last_line_ = Clock::now();
        if (net::valid_utf8(**read))
          batch.push_back(std::move(**read));
        else
          std::fprintf(stderr, "chat: a line from Twitch that is not valid UTF-8 was skipped.\n");
        if (batch.size() >= kMaxBatch || stream_->all_read()) break;
        read = co_await stream_->read_line();
      }
      if (!batch.empty()) co_await handle_batch(batch);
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
        co_await send_replies();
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
      // What the lines announce to the window goes out once their transaction has committed and the
      // database is free again: the page rereads on these events.
      core::App::EventHold events(app_);
      auto db = state->db.lock();
      // Several lines share one transaction: a burst costs one commit. A lone line's statements commit on
      // their own, as outside a burst: a commit that changed nothing still moves the database's change
      // stamp, and the engine would rebuild what it derives from the tables (the command index, the open
      // giveaway) for every next line.
      std::optional<db::WriteBatch> batch;
      if (to - from > 1) batch.emplace(*db);
      for (std::size_t i = from; i < to && !done_; ++i) {
        try {
          auto chat = irc::parse_privmsg(lines[i], target_);
          const auto parsed = irc::split_line(lines[i]);
          // Without a user id every such sender would share one cooldown and one giveaway entry.
          if (chat && parsed && !chat->user_id.empty())
            on_chat(*db, std::move(*chat), irc::parse_tags(parsed->tags), replies, cheers);
        } catch (const std::exception& e) {
          std::fprintf(stderr, "chat: a line from Twitch could not be handled: %s\n", e.what());
        }
      }
      if (auto committed = batch ? batch->commit() : Status{}; !committed) {
        std::fprintf(stderr, "chat: the entries of %zu chat lines could not be stored: %s\n", to - from,
                     committed.error().c_str());
        core::report_database_failure(app_, committed.error());
        // Entries and draws of these lines are undone: confirming them would tell viewers a lie.
        std::erase_if(replies, [](const core::ChatOutbound& r) { return r.kind != core::ChatKind::reply; });
      }
    }
    for (const auto& who : cheers) engine::fire_automations(app_, "cheer", who);
    for (const auto& reply : replies) queue(reply);
  }

  // The replies just queued. With no line being written, the next one that is due goes out from here, on
  // this thread: waking the writer would hand it to another of the runtime's threads first. Whatever
  // still waits, or is not due yet, is the writer's.
  asio::awaitable<void> send_replies() {
    auto now = Clock::now();
    auto due = outgoing_->next_due(now, pace());
    if (due && *due <= now && writes_ == 0 && joined_ && !held_for_mode_ && hold_until_ == Clock::time_point{}) {
      co_await send_next(now);
      now = Clock::now();
      due = outgoing_->next_due(now, pace());
    }
    if (due) wake_.cancel();
  }

  asio::awaitable<void> handle_line(const std::string& line) {
    const auto parsed = irc::split_line(line);
    if (!parsed) co_return;
    const std::string_view command = parsed->command;
    const bool for_us = parsed->param_count >= 1 && text::iequals_ascii(parsed->params[0], target_);
    const std::string_view trailing =
        parsed->param_count >= 1 ? parsed->params[parsed->param_count - 1] : std::string_view{};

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
    } else if (command == "ROOMSTATE") {
      if (for_us) {
        on_room_state(irc::parse_tags(parsed->tags));
        on_joined();
      }
    } else if (command == "JOIN") {
      // Twitch confirms the join with the bot's own JOIN, its USERSTATE and the ROOMSTATE; lines said
      // before it would be lost with a refused login.
      if (for_us) on_joined();
    } else if (command == "PART") {
      if (for_us && text::iequals_ascii(parsed->nick(), login_))
        finish(ChatEnd::How::lost,
               fmt::format("Not in {}: Twitch removed the bot from the channel; it joins again.", target_));
    } else if (command == "CLEARCHAT") {
      if (for_us && parsed->param_count >= 2 && text::iequals_ascii(trailing, login_))
        on_cleared(irc::parse_tags(parsed->tags));
    } else if (command == "001") {
      welcomed_ = true;
    } else if (command == "CAP") {
      // Without tags no line carries a user id, and without commands no refusal is heard: the bot would
      // look connected and answer nobody.
      if (parsed->param_count >= 2 && parsed->params[1] == "NAK")
        finish(ChatEnd::How::refused,
               fmt::format("Twitch refused the chat features the bot needs ({}); the bot cannot tell who wrote "
                           "what. Connect the bot again later.",
                           quoted(trailing)));
    } else if (command == "NOTICE") {
      // Before the welcome, a notice is the login being refused; Twitch closes right after it.
      const std::string_view message = parsed->param_count >= 2 ? trailing : std::string_view{};
      const bool login_notice = parsed->param_count >= 1 && parsed->params[0] == "*";
      if (!welcomed_ || login_notice)
        finish(ChatEnd::How::refused,
               fmt::format("Twitch refused the chat login: {}", quoted(message.empty() ? "no reason given" : message)));
      else if (for_us)
        on_notice(irc::parse_tags(parsed->tags), message);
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
  void on_chat(db::Connection& db, irc::IncomingChat chat, const irc::Tags& tags,
               std::vector<core::ChatOutbound>& replies, std::vector<std::string>& cheers) {
    if (auto state = app_.state()) {
      auto status = state->status.lock();
      ++status->chat_lines;
    }
    nlohmann::ordered_json shown{{"message", chat.text}, {"user", chat.display_name}};
    app_.emit("chat-message", shown.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    if (chat.bits > 0) cheers.push_back(chat.display_name);
    chat.text = without_reply_mention(std::move(chat.text), tags);
    if (auto reply = engine::handle_message(app_, db, chat, channel_, global_cooldowns_, user_cooldowns_,
                                            std::chrono::system_clock::now()))
      replies.push_back(std::move(*reply));
  }

  // In a reply thread Twitch puts "@Parent " before what the viewer typed; the command is what follows.
  static std::string without_reply_mention(std::string text, const irc::Tags& tags) {
    const auto id = tags.find("reply-parent-msg-id");
    const auto parent = tags.find("reply-parent-display-name");
    if (id == tags.end() || id->second.empty() || parent == tags.end() || parent->second.empty()) return text;
    const std::string mention = "@" + parent->second;
    if (text.size() <= mention.size() ||
        !text::iequals_ascii(std::string_view(text).substr(0, mention.size()), mention) || text[mention.size()] != ' ')
      return text;
    const auto rest = text.find_first_not_of(' ', mention.size());
    return rest == std::string::npos ? std::string() : text.substr(rest);
  }

  void on_own_state(std::string_view raw_tags) {
    const auto tags = irc::parse_tags(raw_tags);
    const auto badges = tags.find("badges");
    const auto mod = tags.find("mod");
    auto has = [&](std::string_view badge) { return badges != tags.end() && contains(badges->second, badge); };
    const bool privileged = has("broadcaster/") || has("moderator/") || (mod != tags.end() && mod->second == "1");
    const bool vip = has("vip/");
    if (privileged != privileged_ || vip != vip_) {
      privileged_ = privileged;
      vip_ = vip;
      wake_.cancel();
    }
  }

  // Twitch sends every mode on the join and only the changed one afterwards.
  void on_room_state(const irc::Tags& tags) {
    if (auto slow = tags.find("slow"); slow != tags.end()) {
      int seconds = 0;
      for (char c : slow->second)
        seconds = c >= '0' && c <= '9' && seconds < 100'000 ? seconds * 10 + (c - '0') : seconds;
      slow_ = std::chrono::seconds(seconds);
    }
    // A line refused for a room mode holds the rest until Twitch says the mode is off.
    if (held_for_mode_) {
      const auto mode = tags.find(*held_for_mode_);
      const bool off = mode != tags.end() && (mode->second == "0" || mode->second == "-1");
      if (off) {
        held_for_mode_.reset();
        clear_error(hold_error_);
      }
    }
    wake_.cancel();
  }

  // CLEARCHAT naming the bot: a timeout with its length, or a ban without one.
  void on_cleared(const irc::Tags& tags) {
    const auto duration = tags.find("ban-duration");
    if (duration == tags.end()) {
      refuse_channel(
          fmt::format("Banned from {}: Twitch says the bot is banned from the channel, so it says nothing "
                      "there. Connect the bot again once the ban is lifted.",
                      target_));
      return;
    }
    std::int64_t seconds = 0;
    for (char c : duration->second)
      if (c >= '0' && c <= '9' && seconds < 2'000'000) seconds = seconds * 10 + (c - '0');
    hold_for(std::chrono::seconds(seconds), fmt::format("Timed out in {} for {}: the bot's lines wait until it ends.",
                                                        target_, duration_text(std::chrono::seconds(seconds))));
  }

  void on_notice(const irc::Tags& tags, std::string_view message) {
    const auto id_tag = tags.find("msg-id");
    const std::string id = id_tag == tags.end() ? std::string() : id_tag->second;
    // Only refusals of the bot's own lines start with "msg_"; mode changes and the like are news only.
    if (!id.starts_with("msg_")) return;
    const std::string said = quoted_long(message);
    std::fprintf(stderr, "chat: Twitch refused a line in %s (%s): %s\n", target_.c_str(), id.c_str(), said.c_str());
    if (id == "msg_banned") {
      refuse_channel(
          fmt::format("Banned from {}: Twitch says “{}” Connect the bot again once the ban is lifted.", target_, said));
    } else if (id == "msg_channel_suspended" || id == "msg_suspended" || id == "msg_requires_verified_phone_number") {
      refuse_channel(
          fmt::format("{} does not take the bot's lines: Twitch says “{}” Connect the bot again once that "
                      "is settled.",
                      target_, said));
    } else if (id == "msg_timedout") {
      hold_for(std::chrono::seconds(first_number(message)),
               fmt::format("Timed out in {}: Twitch says “{}” The bot's lines wait until it ends.", target_, said));
    } else if (id == "msg_followersonly" || id == "msg_emoteonly" || id == "msg_subsonly") {
      held_for_mode_ = id == "msg_followersonly" ? "followers-only"
                       : id == "msg_emoteonly"   ? "emote-only"
                                                 : "subs-only";
      hold_error_ = fmt::format(
          "{} refused the bot's line: Twitch says “{}” The bot's lines wait until the room "
          "takes them again.",
          target_, said);
      set_error(hold_error_);
    } else {
      if (id == "msg_ratelimit") slowed_ = std::min(slowed_ + 1, 3);  // half the pace, for this connection
      if (id == "msg_duplicate") always_mark_ = true;
      // Slow mode the bot did not know of yet: nothing before Twitch says it may talk again.
      if (id == "msg_slowmode")
        hold_until_ = std::max(hold_until_, Clock::now() + std::chrono::seconds(first_number(message)));
      // These come with every refused line: reported with the drops, at most every drop_report_every.
      ++refused_notices_;
      last_notice_ = said;
    }
    wake_.cancel();
  }

  static std::string quoted_long(std::string_view value) { return outgoing_text(value, 300); }

  static std::int64_t first_number(std::string_view message) {
    std::int64_t n = 0;
    bool seen = false;
    for (char c : message) {
      if (c >= '0' && c <= '9') {
        if (n < 2'000'000) n = n * 10 + (c - '0');
        seen = true;
      } else if (seen) {
        break;
      }
    }
    return n;
  }

  // Nothing more goes to the channel from this start: what waits is dropped and counted.
  void refuse_channel(const std::string& why) {
    if (outgoing_->refusal()) return;
    const auto dropped = outgoing_->refuse(why);
    std::array<std::size_t, core::kChatKinds> counts{};
    for (std::size_t k = 0; k < core::kChatKinds; ++k) counts[k] = dropped.refused[k];
    std::string text = why;
    if (dropped.any())
      text += fmt::format(" {} waiting {} dropped.", dropped_list(counts), dropped.total() == 1 ? "was" : "were");
    std::fprintf(stderr, "chat: %s\n", text.c_str());
    set_error(std::move(text));
  }

  void hold_for(std::chrono::seconds length, std::string why) {
    hold_until_ = std::max(hold_until_, Clock::now() + length);
    hold_error_ = why;
    std::fprintf(stderr, "chat: %s\n", why.c_str());
    set_error(std::move(why));
    wake_.cancel();
  }

  void set_error(std::string text) {
    if (auto state = app_.state()) {
      auto status = state->status.lock();
      status->last_error = std::move(text);
      core::emit_status_changed(app_, *status);
    }
  }

  // Clears the status's last error when it is still `text`: the trouble it told of is over.
  void clear_error(const std::string& text) {
    if (text.empty()) return;
    if (auto state = app_.state()) {
      auto status = state->status.lock();
      if (status->last_error != text) return;
      status->last_error.reset();
      core::emit_status_changed(app_, *status);
    }
  }

  // Queues the connection's own answer with everything else that waits; send_replies() sends it or
  // wakes the writer.
  void queue(const core::ChatOutbound& line) {
    const auto kind = line.kind;
    if (auto taken = outgoing_->push(line); !taken && !outgoing_->refusal()) ++refused_[static_cast<std::size_t>(kind)];
  }

  // Sends the next waiting line now, counted as sent at `now`; pacing is the caller's business.
  asio::awaitable<void> send_next(Clock::time_point now) {
    auto line = outgoing_->pop(now, always_mark_ || !privileged_);
    if (!line) co_return;
    ++writes_;
    auto written = co_await write_line(*stream_, "PRIVMSG " + target_ + " :" + line->text);
    --writes_;
    if (!written) finish(ChatEnd::How::lost, write_failure(written.error()));
  }

  void arm_outgoing() {
    std::weak_ptr<Connection> weak = shared_from_this();
    outgoing_->on_ready([weak, strand = strand_] {
      asio::post(strand, [weak] {
        if (auto c = weak.lock()) c->wake_.cancel();
      });
    });
  }

  // What was dropped or refused goes to the log and into the status's last error, at most every
  // drop_report_every (and at the end of the connection), so a flood of entries reports a few times.
  // Returns when the next report may go.
  Clock::time_point report_dropped(bool now_or_never = false) {
    pending_ += outgoing_->take_dropped();
    for (std::size_t k = 0; k < core::kChatKinds; ++k) pending_.too_many[k] += std::exchange(refused_[k], 0);
    const auto now = Clock::now();
    if (!pending_.any() && refused_notices_ == 0) return Clock::time_point::max();
    if (!now_or_never && now < next_report_) return next_report_;
    next_report_ = now + options_.drop_report_every;
    const auto report = std::exchange(pending_, core::ChatDropped{});
    const auto notices = std::exchange(refused_notices_, 0);
    std::string text;
    if (notices > 0)
      text = fmt::format("Twitch refused {} of the bot's lines in {}: “{}”",
                         notices == 1 ? "one" : std::to_string(notices), target_, last_notice_);
    if (report.any()) {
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
      std::string dropped = fmt::format("The bot had more to say than Twitch allows: {} {} not sent.",
                                        dropped_list(all), report.total() == 1 ? "was" : "were");
      if (!privileged_) dropped += " As a moderator of the channel the bot may say five times as much.";
      text = text.empty() ? dropped : text + " " + dropped;
    }
    set_error(std::move(text));
    return next_report_;
  }

  core::ChatPace pace() const {
    const bool fast = privileged_ || vip_;
    std::size_t limit = privileged_ ? options_.rate_limit_privileged : options_.rate_limit;
    limit = std::max<std::size_t>(limit >> slowed_, options_.rate_margin + 1);
    auto gap = fast ? options_.min_gap_privileged : options_.min_gap;
    // Twitch times slow mode by arrival; a quarter second covers the network's unevenness on the way.
    if (!fast && slow_ > std::chrono::seconds(0))
      gap =
          std::max(gap, std::chrono::duration_cast<std::chrono::milliseconds>(slow_) + std::chrono::milliseconds(250));
    return core::ChatPace{.rate_limit = limit, .min_gap = gap};
  }

  asio::awaitable<void> write_loop() {
    try {
      while (!done_) {
        const auto now = Clock::now();
        if (hold_until_ != Clock::time_point{} && now >= hold_until_) {
          hold_until_ = {};
          clear_error(hold_error_);
        }
        // Lines that grow too old are dropped, and reported, when it happens, not when the next goes.
        const auto stale_at = outgoing_->expire(now);
        auto wake = std::min(report_dropped(), stale_at.value_or(Clock::time_point::max()));
        if (!joined_ || held_for_mode_) {
          co_await sleep_until(wake);
          continue;
        }
        if (hold_until_ != Clock::time_point{}) {
          co_await sleep_until(std::min(wake, hold_until_));
          continue;
        }
        const auto due = outgoing_->next_due(now, pace());
        if (!due) {
          arm_outgoing();
          co_await sleep_until(wake);
          continue;
        }
        if (*due > now) {
          co_await sleep_until(std::min(*due, wake));
          continue;  // look again: the limit may have changed, or the connection ended
        }
        co_await send_next(now);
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
  bool handling_ = false;                     // lines taken from the stream are not all handled yet
  int writes_ = 0;                            // the connection's lines being written right now
  std::size_t refused_notices_ = 0;           // refusal notices not reported yet
  std::string last_notice_;                   // the newest one's text
  std::string login_;                         // the bot's, in lower case
  std::chrono::seconds slow_{0};              // the room's slow mode
  int slowed_ = 0;                            // the limit is halved this many times after Twitch said "too fast"
  bool always_mark_ = false;                  // Twitch dropped a repeat: mark repeats whatever the role
  Clock::time_point hold_until_{};            // a timeout: nothing goes before it
  std::optional<std::string> held_for_mode_;  // the ROOMSTATE tag whose end lets lines go again
  std::string hold_error_;                    // what the status says about the hold
  bool welcomed_ = false;
  bool joined_ = false;
  bool privileged_ = false;
  bool vip_ = false;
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
