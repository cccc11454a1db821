// Messages a page posts to the command bridge, from the app's own top frame and from anywhere else.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/bridge.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace wavelark::shell::bridge;
  static const std::string token = new_token();
  const std::string body(reinterpret_cast<const char*>(data), size);
  for (const std::string& message : {token + body, body}) {
    const Route r = route(message, "wavelark://localhost/", token);
    if (r.kind == Route::Kind::refuse) continue;
    // What the shell does next with the arguments: within the caps this must neither fail nor run deep.
    auto args = nlohmann::json::parse(r.args_json, nullptr, false);
    if (!args.is_object()) std::abort();
    (void)args.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  (void)event_script({{1, 2}}, "e", body);
  return 0;
}
