#pragma once
// How a row of the command table is built: its name, its mode and its function with the parameters the
// function takes, in order. Reading the parameters, refusing bad ones before the function runs and
// writing the answer are done here once for every row.
//
//   ui("save_settings", core::save_settings, app_handle, arg<core::AppSettings>("settings"))
//
// A function may take `state` (the registered AppState), `app_handle` (the App), `arg<T>("key")` (a
// required JSON argument) and `opt<T>("key")` (null or absent means none). It may return a value, a
// Result, a Status, or, in a task row, a boost::asio::awaitable of one of those.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "core/app.hpp"
#include "window_api/args.hpp"
#include "window_api/dispatch.hpp"

namespace wavelark::window_api {

enum class Mode { ui, task };

// One invocation as a row sees it.
struct Call {
  core::App& app;
  std::string command;
  nlohmann::json args;  // always an object
};

struct Row {
  std::string_view name;
  Mode mode;
  // Reads the arguments and runs the function; answers through the reply (possibly later, from a task).
  std::function<void(Call, Reply)> run;
  // Takes the application state: before set-up registers it, a call waits for it instead of failing.
  bool needs_state = false;
};

// The shell's own refusals (the texts are the shell's; the front end shows them as they are).
std::string refusal_missing(std::string_view command, std::string_view key);
std::string refusal_invalid(std::string_view command, std::string_view key, std::string_view reader_message);
std::string refusal_no_state(std::string_view command);

// Parameter kinds.
struct StateParam {};
inline constexpr StateParam state{};
struct AppParam {};
inline constexpr AppParam app_handle{};
template <class T>
struct Required {
  std::string_view key;
};
template <class T>
struct Optional {
  std::string_view key;
};
template <class T>
Required<T> arg(std::string_view key) {
  return {key};
}
template <class T>
Optional<T> opt(std::string_view key) {
  return {key};
}

namespace detail {

inline Result<std::shared_ptr<core::AppState>> fetch(const Call& c, StateParam) {
  auto s = c.app.state();
  if (!s) return fail(refusal_no_state(c.command));
  return s;
}
inline Result<core::App*> fetch(const Call& c, AppParam) { return &c.app; }
template <class T>
Result<T> fetch(const Call& c, Required<T> p) {
  auto it = c.args.find(p.key);
  if (it == c.args.end()) return fail(refusal_missing(c.command, p.key));
  auto v = ArgReader<T>::read(*it);
  if (!v) return fail(refusal_invalid(c.command, p.key, v.error()));
  return std::move(*v);
}
template <class T>
Result<std::optional<T>> fetch(const Call& c, Optional<T> p) {
  auto it = c.args.find(p.key);
  if (it == c.args.end() || it->is_null()) return std::optional<T>{};
  auto v = ArgReader<T>::read(*it);
  if (!v) return fail(refusal_invalid(c.command, p.key, v.error()));
  return std::optional<T>(std::move(*v));
}

template <class P>
using fetched_t = typename decltype(fetch(std::declval<const Call&>(), std::declval<P>()))::value_type;

inline core::AppState& pass(std::shared_ptr<core::AppState>& s) { return *s; }
inline core::App& pass(core::App* a) { return *a; }
template <class V>
V& pass(V& v) {
  return v;
}

// Answer texts. A std::string result is a text; every other type is written by its to_json (found by
// argument-dependent lookup), lists as JSON arrays of those.
inline std::string json_of(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
inline std::string json_of(bool b) { return b ? "true" : "false"; }
template <class T>
std::string json_of(const T& value) {
  return to_json(value);
}
template <class T>
std::string json_of(const std::vector<T>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    out += json_of(items[i]);
  }
  return out + "]";
}
template <class T>
std::string json_of(const std::optional<T>& value) {
  return value ? json_of(*value) : "null";
}

template <class T>
Answer answer_of(T&& value) {
  return json_of(value);
}
inline Answer answer_of(Status&& s) {
  if (!s) return fail(std::move(s.error()));
  return std::string("null");
}
template <class T>
Answer answer_of(Result<T>&& r) {
  if (!r) return fail(std::move(r.error()));
  return json_of(*r);
}

template <class T>
struct is_awaitable : std::false_type {};
template <class T, class E>
struct is_awaitable<boost::asio::awaitable<T, E>> : std::true_type {};

template <class F, class... P>
std::function<void(Call, Reply)> runner(F fn, P... params) {
  return [fn, params...](const Call& call, const Reply& reply) {
    std::tuple<std::optional<fetched_t<P>>...> values;
    std::optional<std::string> refused;
    auto read = [&]<std::size_t I>(const auto& param) {
      if (refused) return;  // the first refusal answers; later arguments are not read
      auto v = fetch(call, param);
      if (!v)
        refused = std::move(v.error());
      else
        std::get<I>(values).emplace(std::move(*v));
    };
    [&]<std::size_t... I>(std::index_sequence<I...>) { (read.template operator()<I>(params), ...); }
    (std::index_sequence_for<P...>{});
    if (refused) {
      reply(fail(std::move(*refused)));
      return;
    }
    using R = decltype(std::apply([&](auto&... v) { return fn(pass(*v)...); }, values));
    if constexpr (is_awaitable<R>::value) {
      auto& io = call.app.runtime().io();
      auto task = [fn, values = std::move(values), reply]() mutable -> boost::asio::awaitable<void> {
        Answer a;
        try {
          auto r = co_await std::apply([&](auto&... v) { return fn(pass(*v)...); }, values);
          a = answer_of(std::move(r));
        } catch (const std::exception& e) {
          a = fail(std::string(e.what()));
        }
        reply(std::move(a));
      };
      boost::asio::co_spawn(io, std::move(task), boost::asio::detached);
    } else {
      Answer a;
      try {
        a = std::apply([&](auto&... v) { return answer_of(fn(pass(*v)...)); }, values);
      } catch (const std::exception& e) {
        a = fail(std::string(e.what()));
      }
      reply(std::move(a));
    }
  };
}

}  // namespace detail

template <class F, class... P>
Row ui(std::string_view name, F fn, P... params) {
  return Row{name, Mode::ui, detail::runner(std::move(fn), params...), (std::is_same_v<P, StateParam> || ...)};
}
template <class F, class... P>
Row task(std::string_view name, F fn, P... params) {
  return Row{name, Mode::task, detail::runner(std::move(fn), params...), (std::is_same_v<P, StateParam> || ...)};
}

// Every command the front end may invoke, one row each.
const std::vector<Row>& command_table();

// Runs an invocation against a table: false (unanswered) when no row has its exact name.
bool dispatch_with(const std::vector<Row>& table, core::App& app, Invocation& invocation);

}  // namespace wavelark::window_api
