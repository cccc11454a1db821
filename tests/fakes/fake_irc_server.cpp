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

#include "fake_internal.hpp"

namespace wavelark::fakes {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct IrcSession : std::enable_shared_from_this<IrcSession> {
  IrcSession(tcp::socket s, asio::ssl::context& ctx) : stream(std::move(s), ctx) {}

  asio::ssl::stream<tcp::socket> stream;
  std::deque<std::string> outbox;
  bool ready = false;  // handshake done: writes before that wait in the outbox
  bool writing = false;
  bool open = true;
  bool close_after_write = false;
  std::string nick;
  std::string pass;  // the token of the PASS line

  void send(std::string line) { send_bytes(std::move(line) + "\r\n"); }

  void send_bytes(std::string bytes) {
    if (!open) return;
    outbox.push_back(std::move(bytes));
    flush();
  }

  void flush() {
    if (writing || !ready || outbox.empty()) return;
    writing = true;
    auto self = shared_from_this();
    asio::co_spawn(
        stream.get_executor(), [self]() -> asio::awaitable<void> { co_await self->write_all(); }, asio::detached);
  }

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
      std::string data = std::move(outbox.front());
      outbox.pop_front();
      co_await asio::async_write(stream, asio::buffer(data), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) open = false;
    }
    writing = false;
    if (close_after_write) close();
  }
};

class IrcServer final : public IrcControl {
 public:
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
    for (auto& w : sessions_)
      if (auto s = w.lock(); s && s->open) s->send(line);
  }
  void close_all() override {
    for (auto& w : sessions_)
      if (auto s = w.lock()) s->close();
  }
  void send_and_close(std::string bytes) override {
    for (auto& w : sessions_)
      if (auto s = w.lock(); s && s->open) {
        s->close_after_write = true;
        s->send_bytes(bytes);
      }
  }
  void stop() override {
    boost::system::error_code ec;
    acceptor_.close(ec);
    close_all();
  }
  bool delivered() override {
    for (auto& w : sessions_) {
      auto s = w.lock();
      if (!s || !s->open) continue;
      if (!s->outbox.empty() || s->writing) return false;
      // Bytes the kernel still holds for the client: not sent, or not yet acknowledged by its socket.
      int unsent = 0;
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
      sessions_.push_back(session);
      {
        std::lock_guard lock(impl_.mu);
        ++impl_.irc_count;
      }
      impl_.changed();
      auto serve = [this, session]() -> asio::awaitable<void> {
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
    s->ready = true;
    s->flush();
    std::string buffer;
    while (s->open) {
      std::size_t n = co_await asio::async_read_until(s->stream, asio::dynamic_buffer(buffer, 64 * 1024), "\n", token);
      if (ec) co_return;
      std::string line = buffer.substr(0, n - 1);
      buffer.erase(0, n);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      IrcLogin mode;
      {
        std::lock_guard lock(impl_.mu);
        impl_.irc_lines.push_back(line);
        mode = impl_.irc_login;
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

  void answer(IrcSession& s, const std::string& line, IrcLogin mode) {
    auto arg = [&](std::string_view cmd) { return line.substr(cmd.size()); };
    if (line.rfind("CAP REQ ", 0) == 0) {
      s.send(":tmi.twitch.tv CAP * ACK " + arg("CAP REQ "));
    } else if (line.rfind("NICK ", 0) == 0) {
      s.nick = arg("NICK ");
      if (mode == IrcLogin::reject) {
        s.send(":tmi.twitch.tv NOTICE * :Login authentication failed");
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
      s.send("@emote-only=0;followers-only=-1;r9k=0;room-id=12345;slow=0;subs-only=0 :tmi.twitch.tv ROOMSTATE " +
             channel);
    } else if (line.rfind("PING", 0) == 0) {
      s.send(":tmi.twitch.tv PONG tmi.twitch.tv" + (line.size() > 4 ? line.substr(4) : std::string()));
    }
  }

  FakeTwitch::Impl& impl_;
  tcp::acceptor acceptor_;
  std::vector<std::weak_ptr<IrcSession>> sessions_;
};

}  // namespace

std::unique_ptr<IrcControl> start_irc_server(FakeTwitch::Impl& impl) { return std::make_unique<IrcServer>(impl); }

}  // namespace wavelark::fakes
