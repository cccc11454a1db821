#pragma once
// Test doubles for the Twitch code: a scripted HTTPS client, an application handle, and helpers to run a coroutine to
// completion, to list recorded events and to read the captured Twitch answers in testdata.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "core/app.hpp"
#include "net/http_client.hpp"
#include "net/runtime.hpp"
#include "support/recording_shell.hpp"

namespace wavelark::twitch::fake {

struct Answer {
  int status = 200;
  std::string body;
  std::optional<std::string> transport_error;
  std::chrono::milliseconds delay{0};
};
inline Answer reply(int status, std::string body, std::chrono::milliseconds delay = {}) {
  return Answer{status, std::move(body), std::nullopt, delay};
}
inline Answer broken(std::string error) { return Answer{0, {}, std::move(error), {}}; }

// Answers requests by route ("POST /oauth2/token"): each request takes the route's next answer and the
// last one repeats. An unscripted route fails as a transport error.
class ScriptedHttp final : public net::HttpClient {
 public:
  void script(std::string route, std::vector<Answer> answers);
  // Called with every request as it arrives (before any delay).
  std::function<void(const net::HttpRequest&)> observer;

  std::vector<net::HttpRequest> requests(std::string_view route) const;
  std::size_t count(std::string_view route) const { return requests(route).size(); }
  std::size_t total() const;

  boost::asio::awaitable<Result<net::HttpResponse>> send(net::HttpRequest request) override;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::vector<Answer>, std::less<>> scripts_;
  std::map<std::string, std::size_t, std::less<>> next_;
  std::vector<std::pair<std::string, net::HttpRequest>> log_;
};

std::string route_of(const net::HttpRequest& request);
std::string header(const net::HttpRequest& request, std::string_view name);

// An application handle over a migrated in-memory database whose shell records the events sent.
struct TestApp {
  TestApp();
  std::optional<std::string> setting(const char* key);
  void set(const char* key, const char* value);

  wavelark::test_support::RecordingShell shell;
  net::Runtime runtime{1};
  core::App app{shell, runtime};
};

// The events a shell recorded, as (name, payload) pairs.
std::vector<std::pair<std::string, std::string>> event_pairs(const wavelark::test_support::RecordingShell& shell);

// Runs the coroutine on a fresh io_context until everything on it has finished.
template <class T>
T run(boost::asio::awaitable<T> a) {
  boost::asio::io_context io;
  std::optional<T> out;
  auto body = [&]() -> boost::asio::awaitable<void> { out.emplace(co_await std::move(a)); };
  boost::asio::co_spawn(io, body, boost::asio::detached);
  io.run();
  return std::move(*out);
}
inline void run(boost::asio::awaitable<void> a) {
  boost::asio::io_context io;
  boost::asio::co_spawn(io, std::move(a), boost::asio::detached);
  io.run();
}

// A testdata/twitch file without its "#" lines.
std::string testdata(const std::string& name);

}  // namespace wavelark::twitch::fake
