/*
 * Plays scripted HTTP answers back to the code under test and gives it an application over an
 * in-memory database. Each request is reduced to a method-and-path key, logged under that key,
 * then matched with the next scripted answer. Scripts, positions and log share one mutex, which is
 * released before any delay is awaited.
 */
#include "support.hpp"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "db/schema.hpp"

namespace wavelark::twitch::fake {

namespace asio = boost::asio;

std::string route_of(const net::HttpRequest& request) {
  std::string_view url = request.url;
  auto scheme = url.find("://");
  auto path_start = url.find('/', scheme == std::string_view::npos ? 0 : scheme + 3);
  std::string_view path = path_start == std::string_view::npos ? "/" : url.substr(path_start);
  path = path.substr(0, path.find('?'));
  return request.method + " " + std::string(path);
}

// Names are compared case-sensitively and the first match wins; the marker tells an absent header
// from an empty one.
std::string header(const net::HttpRequest& request, std::string_view name) {
  for (const auto& [k, v] : request.headers)
    if (k == name) return v;
  return "<missing>";
}

void ScriptedHttp::script(std::string route, std::vector<Answer> answers) {
  std::lock_guard lock(mu_);
  // Scripting a route again restarts it at its first answer. This must come before route is moved
  // from.
  next_[route] = 0;
  scripts_[std::move(route)] = std::move(answers);
}

std::vector<net::HttpRequest> ScriptedHttp::requests(std::string_view route) const {
  std::lock_guard lock(mu_);
  std::vector<net::HttpRequest> out;
  for (const auto& [r, req] : log_)
    if (r == route) out.push_back(req);
  return out;
}

std::size_t ScriptedHttp::total() const {
  std::lock_guard lock(mu_);
  return log_.size();
}

asio::awaitable<Result<net::HttpResponse>> ScriptedHttp::send(net::HttpRequest request) {
  // Runs before the lock is taken, so an observer may call requests() or total() without deadlock;
  // the current request is not logged yet.
  if (observer) observer(request);
  const std::string route = route_of(request);
  std::optional<Answer> answer;
  {
    std::lock_guard lock(mu_);
    // Logged before the script lookup, so unscripted requests count too.
    log_.emplace_back(route, request);
    auto it = scripts_.find(route);
    if (it != scripts_.end() && !it->second.empty()) {
      auto& i = next_[route];
      // With two answers, successive requests take indexes 0, 1, 1. The empty check above keeps
      // size() - 1 from wrapping.
      answer = it->second[std::min(i, it->second.size() - 1)];
      ++i;
    }
  }
  if (!answer) co_return fail("unscripted request: " + route);
  if (answer->delay.count() > 0) {
    asio::steady_timer timer(co_await asio::this_coro::executor, answer->delay);
    co_await timer.async_wait(asio::use_awaitable);
  }
  if (answer->transport_error) co_return fail(*answer->transport_error);
  co_return net::HttpResponse{answer->status, {}, answer->body};
}

TestApp::TestApp() {
  auto conn = db::Connection::open(":memory:");
  EXPECT_TRUE(conn) << conn.error();
  // Migration needs the connection before it is moved into the state.
  EXPECT_TRUE(db::migrate(*conn));
  app.register_state(std::make_shared<core::AppState>(std::move(*conn), nullptr, nullptr));
}

std::optional<std::string> TestApp::setting(const char* key) {
  auto db = app.state()->db.lock();
  return db::get_setting(*db, key).value();
}

void TestApp::set(const char* key, const char* value) {
  auto db = app.state()->db.lock();
  ASSERT_TRUE(db::set_setting(*db, key, value));
}

std::vector<std::pair<std::string, std::string>> event_pairs(const wavelark::test_support::RecordingShell& shell) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& e : shell.events()) out.emplace_back(e.name, e.payload_json);
  return out;
}

std::string testdata(const std::string& name) {
  std::ifstream in(std::string(WAVELARK_TESTDATA_DIR) + "/twitch/" + name);
  std::string out;
  // A missing file gives an empty string, and every kept line ends in a newline even if the file's
  // last one did not.
  for (std::string line; std::getline(in, line);)
    if (!line.starts_with("#")) out += line + "\n";
  return out;
}

}  // namespace wavelark::twitch::fake
