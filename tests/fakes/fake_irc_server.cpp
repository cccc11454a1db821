// The fake's IRC chat server over TLS: records the client's lines and answers the login like Twitch.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <sys/ioctl.h>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iterator>
#include <string_view>

#include "fake_internal.hpp"

namespace wavelark::fakes {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Accepts TLS chat clients on loopback and plays the chat server towards them, with login, join,
// room modes and refusals driven by the shared `Impl`. Each accepted socket becomes a session with
// its own coroutine, which reads lines, records them and hands them to `answer`; replies and lines
// injected by the test pass through the session's outbox, which a single writer drains in order.
// What the test thread also reads or sets while clients are served is touched under `mu`, and
// `changed()` wakes its waiters. Sessions and the session list have no lock, so the control
// methods must run on the thread that runs `impl.io`.
struct IrcSession : std::enable_shared_from_this<IrcSession> {
  IrcSession(tcp::socket s, asio::ssl::context& ctx) : stream(std::move(s), ctx) {}

  asio::ssl::stream<tcp::socket> stream;
  // Lines or raw bytes in the order they must reach the client; an entry leaves the queue when its
  // write starts, so an empty outbox alone doesn't mean everything is written.
  std::deque<std::string> outbox;
  bool ready = false;  // handshake done: writes before that wait in the outbox
  bool writing = false;
  bool open = true;
  // Makes the writer close the connection once the outbox is empty, so the last bytes still go
  // out.
  bool close_after_write = false;
  std::string nick;
  std::string pass;       // the token of the PASS line
  std::string channel;    // joined, with its "#"; empty when not (never joined, or parted)
  std::string last_text;  // the last line Twitch showed, for the repeat rule
  // When `last_text` was delivered. Refused lines don't move it, so they don't prolong slow mode
  // or the repeat window.
  std::chrono::steady_clock::time_point last_at{};

  void send(std::string line) { send_bytes(std::move(line) + "\r\n"); }

  // Takes the bytes as they are, without a line end, which lets a test send a partial or malformed
  // line. On a closed session they are dropped.
  void send_bytes(std::string bytes) {
    if (!open) return;
    outbox.push_back(std::move(bytes));
    flush();
  }

  // Starts the writer unless one is running: a TLS stream allows only one write at a time, and the
  // running writer picks up whatever is queued meanwhile. The coroutine holds `self`, so the
  // session outlives its last write even when the reader has already ended.
  void flush() {
    if (writing || !ready || outbox.empty()) return;
    writing = true;
    auto self = shared_from_this();
    asio::co_spawn(
        stream.get_executor(), [self]() -> asio::awaitable<void> { co_await self->write_all(); }, asio::detached);
  }

  // May be called repeatedly; only the first call acts. It cuts the TCP connection without a TLS
  // goodbye, and the pending read then fails, which ends the session's coroutine.
  void close() {
    if (!open) return;
    open = false;
    boost::system::error_code ec;
    stream.lowest_layer().shutdown(tcp::socket::shutdown_both, ec);
    stream.lowest_layer().close(ec);
  }

  asio::awaitable<void> write_all() {
    boost::system::error_code ec;
    while (!outbox.empty() && open) {
      // Moved into the coroutine's frame, because the buffer must stay valid until the write
      // completes.
      std::string data = std::move(outbox.front());
      outbox.pop_front();
      co_await asio::async_write(stream, asio::buffer(data), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) open = false;
    }
    // No suspension lies between the last look at the outbox and this reset, so a line can't be
    // queued in between and left without a writer.
    writing = false;
    if (close_after_write) close();
  }
};

// What Twitch says with each refusal of a line.
std::string notice_text(const std::string& id, const std::string& channel, const std::string& follow_minutes,
                        long long seconds) {
  const std::string n = std::to_string(seconds);
  if (id == "msg_ratelimit") return "Your message was not sent because you are sending messages too quickly.";
  if (id == "msg_banned") return "You are permanently banned from talking in " + channel + ".";
  if (id == "msg_timedout") return "You are timed out for " + n + " more seconds.";
  if (id == "msg_emoteonly") return "This room is in emote-only mode.";
  if (id == "msg_followersonly")
    return "This room is in " + follow_minutes + " minutes followers-only mode. Follow " + channel +
           " to join the community!";
  if (id == "msg_subsonly")
    return "This room is in subscribers only mode. To talk, purchase a channel subscription at "
           "https://www.twitch.tv/products/" +
           channel + "/ticket?ref=subscriber_only_mode_chat.";
  if (id == "msg_slowmode")
    return "This room is in slow mode and you are sending messages too quickly. You will be able to talk again "
           "in " +
           n + " seconds.";
  if (id == "msg_duplicate")
    return "Your message was not sent because it is identical to the previous one you sent, less than 30 seconds "
           "ago.";
  if (id == "msg_channel_suspended") return "This channel does not exist or has been suspended.";
  if (id == "msg_suspended") return "You don't have permission to perform that action.";
  if (id == "msg_requires_verified_phone_number")
    return "A verified phone number is required to chat in this channel. Please visit "
           "https://www.twitch.tv/settings/security to verify your phone number.";
  return "Your message was not sent.";
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The channel ("#...", lower case) of a line Twitch sends only to the connections joined to that channel:
// chat, notices and state of a channel. Empty for the rest (PING, RECONNECT, a login notice), which go to
// every connection.
std::string channel_of(std::string_view line) {
  // Drops everything up to and including the first space; a line without a space becomes empty.
  auto skip_word = [&line] {
    const auto space = line.find(' ');
    line = space == std::string_view::npos ? std::string_view{} : line.substr(space + 1);
  };
  if (line.starts_with('@')) skip_word();  // tags
  if (line.starts_with(':')) skip_word();  // prefix
  const auto space = line.find(' ');
  if (space == std::string_view::npos) return {};
  const std::string_view command = line.substr(0, space);
  static constexpr std::string_view kInChannel[] = {"PRIVMSG",  "USERNOTICE", "NOTICE",    "CLEARCHAT",
                                                    "CLEARMSG", "ROOMSTATE",  "USERSTATE", "HOSTTARGET"};
  // For "@id=1 :bob!bob@bob PRIVMSG #Chan :hi" the tags and prefix are skipped, the command is
  // found here and the result is "#chan". "NOTICE * :..." passes this test too, but its target has
  // no "#", so it counts as a line for every connection.
  if (std::find(std::begin(kInChannel), std::end(kInChannel), command) == std::end(kInChannel)) return {};
  std::string_view target = line.substr(space + 1);
  target = target.substr(0, target.find(' '));
  if (!target.starts_with('#')) return {};
  return ascii_lower(target);
}

class IrcServer final : public IrcControl {
 public:
  // Binds to port 0, so the system picks a free port, which is published before the constructor
  // returns. The accept coroutine keeps a plain `this`: the server must outlive any run of
  // `impl.io` that can resume it.
  explicit IrcServer(FakeTwitch::Impl& impl) : impl_(impl), acceptor_(impl.io) {
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(ep.protocol());
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    acceptor_.bind(ep);
    acceptor_.listen();
    impl_.irc_port = acceptor_.local_endpoint().port();
    asio::co_spawn(
        impl_.io, [this]() -> asio::awaitable<void> { co_await accept_loop(); }, asio::detached);
  }

  void send(std::string line) override {
    const std::string channel = channel_of(line);
    bool scripted = false;
    {
      std::lock_guard lock(impl_.mu);
      scripted = impl_.irc_login == IrcLogin::silent;
    }
    // A silent server leaves the whole conversation, the join included, to the test: it says what the
    // client reads. Otherwise a channel's line reaches only the connections in it, as on Twitch: a client
    // that has not joined yet (or was parted) never sees it.
    for (auto& w : sessions_)
      if (auto s = w.lock(); s && s->open && (channel.empty() || scripted || ascii_lower(s->channel) == channel))
        s->send(line);
  }
  void close_all() override {
    for (auto& w : sessions_)
      if (auto s = w.lock()) s->close();
  }
  void send_and_close(std::string bytes) override {
    for (auto& w : sessions_)
      if (auto s = w.lock(); s && s->open) {
        // Set before the bytes are queued. If the handshake is still under way both wait, and the
        // close follows the first flush.
        s->close_after_write = true;
        s->send_bytes(bytes);
      }
  }
  void send_in_channel(std::function<std::string(const std::string&, const std::string&)> make) override {
    for (auto& w : sessions_)
      if (auto s = w.lock(); s && s->open && !s->channel.empty()) s->send(make(s->nick, s->channel));
  }
  void part_bot() override {
    for (auto& w : sessions_)
      if (auto s = w.lock(); s && s->open && !s->channel.empty()) {
        const std::string& n = s->nick;
        s->send(":" + n + "!" + n + "@" + n + ".tmi.twitch.tv PART " + s->channel);
        // Cleared only after the line is built from it. From here on the session's PRIVMSGs are
        // ignored and channel lines pass it by until it joins again.
        s->channel.clear();
      }
  }
  // Closing the acceptor fails the pending accept, which ends `accept_loop`; closing the sessions
  // does the same for their reads.
  void stop() override {
    boost::system::error_code ec;
    acceptor_.close(ec);
    close_all();
  }
  // Closed sessions don't count, so with no open connection the answer is true. The outbox and the
  // writer are checked first, since their bytes may not have reached the kernel yet.
  bool delivered() override {
    for (auto& w : sessions_) {
      auto s = w.lock();
      if (!s || !s->open) continue;
      if (!s->outbox.empty() || s->writing) return false;
      // Bytes the kernel still holds for the client: not sent, or not yet acknowledged by its socket.
      int unsent = 0;
      // For a TCP socket TIOCOUTQ counts the bytes its peer has not acknowledged. A failed query
      // counts as not delivered, so a caller that polls keeps waiting rather than going on too
      // early.
      if (::ioctl(s->stream.lowest_layer().native_handle(), TIOCOUTQ, &unsent) != 0 || unsent > 0) return false;
    }
    return true;
  }

 private:
  asio::awaitable<void> accept_loop() {
    for (;;) {
      boost::system::error_code ec;
      tcp::socket socket = co_await acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      auto session = std::make_shared<IrcSession>(std::move(socket), *impl_.tls);
      // The list holds weak pointers and the coroutines own the sessions, so entries expire by
      // themselves and every walk has to test `lock()`.
      sessions_.push_back(session);
      {
        std::lock_guard lock(impl_.mu);
        // Counts accepted connections, including those whose TLS handshake fails later.
        ++impl_.irc_count;
      }
      impl_.changed();
      auto serve = [this, session]() -> asio::awaitable<void> {
        // Exceptions end here so that the session is still marked closed and waiters are woken
        // whichever way it ends.
        try {
          co_await serve_session(session);
        } catch (const std::exception&) {
        }
        session->open = false;
        impl_.changed();
      };
      asio::co_spawn(impl_.io, std::move(serve), asio::detached);
    }
  }

  asio::awaitable<void> serve_session(std::shared_ptr<IrcSession> s) {
    boost::system::error_code ec;
    auto token = asio::redirect_error(asio::use_awaitable, ec);
    co_await s->stream.async_handshake(asio::ssl::stream_base::server, token);
    if (ec) co_return;
    // Lines sent during the handshake have been waiting in the outbox; this releases them.
    s->ready = true;
    s->flush();
    std::string buffer;
    while (s->open) {
      // `n` includes the newline, and the buffer may already hold part of the next line. With
      // "NICK bot\r\nJOIN" n is 10: the line becomes "NICK bot" and "JOIN" stays for the next
      // round. A line that exceeds 64 KiB without a newline is an error and ends the session.
      std::size_t n = co_await asio::async_read_until(s->stream, asio::dynamic_buffer(buffer, 64 * 1024), "\n", token);
      if (ec) co_return;
      std::string line = buffer.substr(0, n - 1);
      buffer.erase(0, n);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      IrcLogin mode;
      {
        std::lock_guard lock(impl_.mu);
        // Recorded before it is answered and in every mode, so a test can wait for a line even
        // from a silent server.
        impl_.irc_lines.push_back(line);
        mode = impl_.irc_login;
        // The token starts after the 11 characters of "PASS oauth:". It must arrive before NICK,
        // where it is compared with the revoked ones.
        if (line.rfind("PASS oauth:", 0) == 0) s->pass = line.substr(11);
        // Twitch refuses the chat login of a revoked token like any other bad password.
        if (line.rfind("NICK ", 0) == 0 && mode == IrcLogin::accept && impl_.revoked.count(s->pass))
          mode = IrcLogin::reject;
      }
      impl_.changed();
      if (mode == IrcLogin::silent) continue;
      answer(*s, line, mode);
    }
  }

  // CAP, NICK and PING are handled in every mode that gets here, JOIN and PRIVMSG only when the
  // login is accepted. Other lines, PASS among them, get no reply.
  void answer(IrcSession& s, const std::string& line, IrcLogin mode) {
    auto arg = [&](std::string_view cmd) { return line.substr(cmd.size()); };
    if (line.rfind("CAP REQ ", 0) == 0) {
      bool nak = false;
      {
        std::lock_guard lock(impl_.mu);
        nak = impl_.irc_cap_nak;
      }
      // Echoes the requested list: "CAP REQ :a b" is answered with "CAP * ACK :a b", or NAK for
      // the whole list.
      s.send(":tmi.twitch.tv CAP * " + std::string(nak ? "NAK " : "ACK ") + arg("CAP REQ "));
    } else if (line.rfind("NICK ", 0) == 0) {
      s.nick = arg("NICK ");
      if (mode == IrcLogin::reject) {
        s.send(":tmi.twitch.tv NOTICE * :Login authentication failed");
        // Set after the send, yet in time: the write completes only after this coroutine has given
        // up control, and the writer looks at the flag after that.
        s.close_after_write = true;
        return;
      }
      const std::string& n = s.nick;
      s.send(":tmi.twitch.tv 001 " + n + " :Welcome, GLHF!");
      s.send(":tmi.twitch.tv 002 " + n + " :Your host is tmi.twitch.tv");
      s.send(":tmi.twitch.tv 003 " + n + " :This server is rather new");
      s.send(":tmi.twitch.tv 004 " + n + " :-");
      s.send(":tmi.twitch.tv 375 " + n + " :-");
      s.send(":tmi.twitch.tv 372 " + n + " :You are in a maze of twisty passages, all alike.");
      s.send(":tmi.twitch.tv 376 " + n + " :>");
    } else if (line.rfind("JOIN ", 0) == 0 && mode == IrcLogin::accept) {
      std::string channel = arg("JOIN ");
      // Kept as the client spelled it; a PRIVMSG must repeat that spelling exactly, while `send`
      // compares in lower case. A second JOIN replaces the first, as a session has one channel.
      s.channel = channel;
      const std::string& n = s.nick;
      s.send(":" + n + "!" + n + "@" + n + ".tmi.twitch.tv JOIN " + channel);
      s.send(":" + n + ".tmi.twitch.tv 353 " + n + " = " + channel + " :" + n);
      s.send(":" + n + ".tmi.twitch.tv 366 " + n + " " + channel + " :End of /NAMES list");
      std::string badges;
      {
        std::lock_guard lock(impl_.mu);
        badges = impl_.irc_bot_badges;
      }
      const bool mod = badges.find("moderator/") != std::string::npos;
      s.send("@badge-info=;badges=" + badges + ";color=;display-name=" + n + ";emote-sets=0;mod=" + (mod ? "1" : "0") +
             ";subscriber=0;user-type=" + (mod ? "mod" : "") + " :tmi.twitch.tv USERSTATE " + channel);
      std::string modes;
      {
        std::lock_guard lock(impl_.mu);
        // Each mode becomes "tag=value;" ahead of the fixed tags, so slow=10 gives
        // "@slow=10;r9k=0;room-id=12345".
        for (auto& [tag, value] : impl_.irc_modes) modes += tag + "=" + value + ";";
      }
      s.send("@" + modes + "r9k=0;room-id=12345 :tmi.twitch.tv ROOMSTATE " + channel);
    } else if (line.rfind("PRIVMSG ", 0) == 0 && mode == IrcLogin::accept) {
      on_privmsg(s, line);
    } else if (line.rfind("PING", 0) == 0) {
      s.send(":tmi.twitch.tv PONG tmi.twitch.tv" + (line.size() > 4 ? line.substr(4) : std::string()));
    }
  }

  // Twitch's rules for a line the bot says, in the order Twitch applies them.
  void on_privmsg(IrcSession& s, const std::string& line) {
    const auto colon = line.find(" :");
    if (colon == std::string::npos) return;
    // In "PRIVMSG #a :hi" the separator is at 10, so the channel is the 2 characters from 8 and
    // the text starts at 12.
    const std::string channel = line.substr(8, colon - 8);
    const std::string text = line.substr(colon + 2);
    if (s.channel.empty() || channel != s.channel) return;  // not in the channel: Twitch ignores it
    const auto now = std::chrono::steady_clock::now();
    std::string refusal, says;
    {
      std::lock_guard lock(impl_.mu);
      auto mode = [&](const std::string& tag) {
        auto it = impl_.irc_modes.find(tag);
        return it == impl_.irc_modes.end() ? std::string() : it->second;
      };
      const std::string& badges = impl_.irc_bot_badges;
      const bool privileged =
          badges.find("moderator/") != std::string::npos || badges.find("broadcaster/") != std::string::npos;
      const bool vip = badges.find("vip/") != std::string::npos;
      // The count includes the current line: without a moderator or broadcaster badge the 20th
      // line in the window passes and the 21st is refused.
      const std::size_t limit = privileged ? 100 : 20;
      while (!impl_.irc_arrivals.empty() && now - impl_.irc_arrivals.front() >= impl_.irc_rate_window)
        impl_.irc_arrivals.pop_front();
      // Counted before any rule is checked, so refused lines use up the limit too. The queue
      // belongs to `Impl`, so reconnecting doesn't reset it.
      impl_.irc_arrivals.push_back(now);
      const std::string name = channel.substr(1);
      // A missing tag reads as an empty string, which gives 0 and means slow mode is off.
      const int slow = std::atoi(mode("slow").c_str());
      long long wait_s = 1;  // for the texts that say how long
      // A refusal scripted by the test wins over every rule and is used up by one line. After it
      // the first rule that matches decides, so the order of this chain determines which id the
      // client sees.
      if (!impl_.irc_refuse_next.empty()) {
        refusal = impl_.irc_refuse_next.front();
        impl_.irc_refuse_next.pop_front();
      } else if (impl_.irc_arrivals.size() > limit) {
        refusal = "msg_ratelimit";
      } else if (impl_.irc_banned) {
        refusal = "msg_banned";
      } else if (now < impl_.irc_timeout_until) {
        refusal = "msg_timedout";
        // The division drops the fraction and the 1 makes up for it: with 7.4 seconds left the
        // text says 8.
        wait_s = std::chrono::duration_cast<std::chrono::seconds>(impl_.irc_timeout_until - now).count() + 1;
      } else if (!privileged && mode("emote-only") == "1") {
        refusal = "msg_emoteonly";
      } else if (!privileged && !vip && !mode("followers-only").empty() && mode("followers-only") != "-1") {
        refusal = "msg_followersonly";
      } else if (!privileged && !vip && mode("subs-only") == "1") {
        refusal = "msg_subsonly";
      } else if (!privileged && !vip && slow > 0 && !s.last_text.empty() &&
                 now - s.last_at < std::chrono::seconds(slow)) {
        refusal = "msg_slowmode";
        wait_s =
            std::chrono::duration_cast<std::chrono::seconds>(s.last_at + std::chrono::seconds(slow) - now).count() + 1;
      } else if (!privileged && text == s.last_text && now - s.last_at < std::chrono::seconds(30)) {
        refusal = "msg_duplicate";
      }
      // Built while `mu` is held, because `mode` reads the shared map; the NOTICE itself goes out
      // after the lock is released.
      if (!refusal.empty()) says = notice_text(refusal, name, mode("followers-only"), wait_s);
      if (refusal.empty()) {
        impl_.irc_delivered.push_back({text, now});
        s.last_text = text;
        s.last_at = now;
      } else {
        impl_.irc_refusals.push_back(refusal);
      }
    }
    impl_.changed();
    if (!refusal.empty()) s.send("@msg-id=" + refusal + " :tmi.twitch.tv NOTICE " + channel + " :" + says);
  }

  FakeTwitch::Impl& impl_;
  tcp::acceptor acceptor_;
  std::vector<std::weak_ptr<IrcSession>> sessions_;
};

}  // namespace

// `impl.tls` must be set before the first client connects, since each accepted socket is wrapped
// with it, and `impl` must outlive the returned server.
std::unique_ptr<IrcControl> start_irc_server(FakeTwitch::Impl& impl) { return std::make_unique<IrcServer>(impl); }

}  // namespace wavelark::fakes
