/*
 * Compiles routes into path segments once, then matches each request against them in table order.
 * The constructor rejects malformed routes; resolve() changes nothing in the table and returns a
 * pointer into it, so a Match must not outlive the table.
 */
#include "net/route_table.hpp"

#include <stdexcept>

namespace wavelark::net {

namespace {

// The path must not be empty. "/" gives one empty part and "/a/" gives "a" and "", so a trailing
// slash makes a different path. The parts are views into the argument.
std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> parts;
  path.remove_prefix(1);  // the leading "/"
  for (;;) {
    auto slash = path.find('/');
    parts.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

}  // namespace

RouteTable::RouteTable(std::vector<Route> routes) {
  routes_.reserve(routes.size());
  for (auto& r : routes) {
    if (r.path.empty() || r.path[0] != '/') throw std::invalid_argument("route path must begin with /: " + r.path);
    if (static_cast<bool>(r.http) == static_cast<bool>(r.ws))
      throw std::invalid_argument("route needs exactly one handler: " + r.path);
    Compiled c;
    for (auto seg : split_path(r.path)) {
      if (seg.size() >= 2 && seg.front() == '{' && seg.back() == '}') {
        if (c.param_index >= 0) throw std::invalid_argument("route has more than one parameter: " + r.path);
        c.param_index = static_cast<int>(c.segments.size());
      }
      // Copies the text, because the view refers to r.path, which is moved away below.
      c.segments.emplace_back(seg);
    }
    c.route = std::move(r);
    routes_.push_back(std::move(c));
  }
}

RouteTable::Match RouteTable::resolve(std::string_view method, std::string_view path) const {
  Match m;
  if (path.empty() || path[0] != '/') {
    m.status = 400;
    return m;
  }
  const auto parts = split_path(path);
  const std::string_view want = method == "HEAD" ? std::string_view("GET") : method;
  std::string_view raw_param;
  for (const auto& c : routes_) {
    if (parts.size() != c.segments.size()) continue;
    bool fits = true;
    std::string_view p;
    for (std::size_t i = 0; i < parts.size() && fits; ++i) {
      if (static_cast<int>(i) == c.param_index) {
        // "/item/" does not match "/item/{id}".
        fits = !parts[i].empty();
        p = parts[i];
      } else {
        fits = parts[i] == c.segments[i];
      }
    }
    if (!fits) continue;
    if (c.route.method == want) {
      m.route = &c.route;
      if (c.param_index >= 0) raw_param = p;
      break;
    }
    // Collects methods for a 405: a path with GET and POST routes, asked for PUT, yields "GET,
    // HEAD, POST, OPTIONS".
    if (m.allow.find(c.route.method) == std::string::npos) {
      if (!m.allow.empty()) m.allow += ", ";
      m.allow += c.route.method;
      if (c.route.method == "GET") m.allow += ", HEAD";
    }
  }
  if (!m.route) {
    m.status = m.allow.empty() ? 404 : 405;
    if (!m.allow.empty()) m.allow += ", OPTIONS";
    return m;
  }
  // Earlier routes with the same path but another method may have filled this.
  m.allow.clear();
  if (!raw_param.empty()) {
    // Decoding comes after splitting, so an encoded slash does not add a segment.
    auto decoded = percent_decode_segment(raw_param);
    if (!decoded) {
      m.route = nullptr;
      m.status = 400;
      return m;
    }
    m.param = std::move(*decoded);
  }
  return m;
}

}  // namespace wavelark::net
