#pragma once
// The fake's shared state and the pieces its servers implement (internal to wl_fake_twitch).
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>

#include "fake_twitch.hpp"

namespace wavelark::fakes {

// What the test thread asks of the EventSub WebSocket server (runs on the fake's thread).
struct EventSubControl {
  virtual ~EventSubControl() = default;
  virtual void send_text(std::string text) = 0;  // newest connection
  virtual void ping() = 0;
  virtual void close(int code) = 0;
  virtual void drop() = 0;
  virtual void stop() = 0;
};

struct IrcControl {
  virtual ~IrcControl() = default;
  // Every open connection; a channel's line (PRIVMSG, USERNOTICE, ...) only those joined to that channel.
  virtual void send(std::string line) = 0;
  virtual void close_all() = 0;
  virtual void send_and_close(std::string bytes) = 0;  // exactly these bytes, then close
  virtual void part_bot() = 0;                         // PART of the bot from its channel
  // To every connection joined to a channel: the line `make` builds from its nick and channel ("#...").
  virtual void send_in_channel(std::function<std::string(const std::string&, const std::string&)> make) = 0;
  virtual void stop() = 0;
  // Every line sent so far has reached the client's socket (written and acknowledged by its end).
  virtual bool delivered() = 0;
};

struct FakeTwitch::Impl {
  explicit Impl(const TestCa& c) : ca(c) {}

  const TestCa& ca;
  std::shared_ptr<boost::asio::ssl::context> tls;  // declared before io: outlives the streams io destroys
  boost::asio::io_context io;
  std::thread thread;
  bool running = false;

  mutable std::mutex mu;
  std::condition_variable cv;

  // HTTP
  std::vector<RecordedRequest> requests;
  std::map<std::pair<std::string, std::string>, Handler> handlers;
  std::map<std::pair<std::string, std::string>, std::deque<Reply>> replies;

  // OAuth
  std::map<std::string, Account> accounts;     // by login
  std::map<std::string, std::string> access;   // token -> login
  std::map<std::string, std::string> refresh;  // token -> login, single use
  std::set<std::string> revoked;               // access and refresh tokens revoked by revoke_account
  struct Device {
    std::string client_id;
    std::vector<std::string> scopes;
    std::chrono::steady_clock::time_point expires;
  };
  int device_expires_in = 1800;
  std::map<std::string, Device> devices;
  std::deque<std::string> device_script;
  bool device_held = false;  // every poll is answered "authorization_pending" while set
  std::string device_login = "twitchdev";
  int device_interval = 5;
  std::set<std::string> live;
  int counter = 0;

  // EventSub
  std::vector<EventSubSubscription> subs;
  std::vector<std::string> session_ids;
  int ws_count = 0;
  int keepalive_seconds = 10;
  std::chrono::milliseconds keepalive_interval{0};
  int ws_open = 0;
  std::string ads_schedule;  // empty: the typed capture
  bool keepalives = true;
  int ws_pongs = 0;  // pongs received on any EventSub connection
  bool welcome = true;
  bool pings_only = false;                        // idle connections get WebSocket pings, no keepalive message
  std::optional<std::string> move_waiting_frame;  // for the next move: written on the old connection first
  std::string last_notification;                  // what eventsub_redeliver sends again

  // IRC
  IrcLogin irc_login = IrcLogin::accept;
  std::string irc_bot_badges;
  int irc_count = 0;
  std::vector<std::string> irc_lines;
  std::vector<Delivered> irc_delivered;
  std::vector<std::string> irc_refusals;
  std::deque<std::chrono::steady_clock::time_point> irc_arrivals;  // every PRIVMSG of the bot, in the window
  std::chrono::milliseconds irc_rate_window{30'000};
  std::map<std::string, std::string> irc_modes;  // ROOMSTATE tags as they stand
  bool irc_banned = false;
  std::chrono::steady_clock::time_point irc_timeout_until{};
  bool irc_cap_nak = false;
  std::deque<std::string> irc_refuse_next;

  std::uint16_t https_port = 0;
  std::uint16_t irc_port = 0;
  std::unique_ptr<EventSubControl> eventsub;
  std::unique_ptr<IrcControl> irc;

  // Records the request and answers it (takes `mu`).
  Reply answer(const RecordedRequest& req);
  std::string next_id(const std::string& prefix);  // caller holds `mu`
  void changed() { cv.notify_all(); }
  // Builds the welcome frame of a new EventSub connection; registers the session.
  std::string on_eventsub_open(const std::string& session_id);
  std::string new_session_id();
};

// Both servers listen on 127.0.0.1 with `impl.tls`, set their port in `impl` and run on `impl.io`.
std::unique_ptr<EventSubControl> start_https_server(FakeTwitch::Impl& impl);
std::unique_ptr<IrcControl> start_irc_server(FakeTwitch::Impl& impl);

// Percent-decoding of a query or form text.
std::map<std::string, std::string> decode_form(std::string_view text);

}  // namespace wavelark::fakes
