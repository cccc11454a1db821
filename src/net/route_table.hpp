#pragma once
// Which route answers a request, decided from its method and path alone (no socket): the server's
// routing, kept apart so it can be tested and changed on its own.
#include <string>
#include <string_view>
#include <vector>

#include "net/http_server.hpp"

namespace wavelark::net {

class RouteTable {
 public:
  // Throws std::invalid_argument on a malformed route (no leading "/", not exactly one handler, more
  // than one "{name}" segment).
  explicit RouteTable(std::vector<Route> routes);

  struct Match {
    const Route* route = nullptr;  // the route to run; null when `status` answers instead
    std::string param;             // the "{name}" segment, percent-decoded
    int status = 0;                // when no route: 404, 405 (with `allow`) or 400 (a parameter that does not decode)
    std::string allow;             // for 405: the methods the path has, e.g. "GET, HEAD, OPTIONS"
  };

  // `path` is the target without its query, starting with "/". HEAD matches the GET routes.
  Match resolve(std::string_view method, std::string_view path) const;

 private:
  struct Compiled {
    Route route;
    std::vector<std::string> segments;
    int param_index = -1;
  };
  std::vector<Compiled> routes_;
};

}  // namespace wavelark::net
