// The control API's refusals of outside requests: the chat body reader and the access check, on arbitrary
// bytes. Input: a first line for the Content-Type, a second for the token header, the rest as the body.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "control/access.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace wavelark::control;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto line = [&in]() {
    const auto nl = in.find('\n');
    std::string_view l = in.substr(0, nl);
    in.remove_prefix(nl == std::string_view::npos ? in.size() : nl + 1);
    return std::string(l);
  };
  Headers headers{{"Content-Type", line()}, {"X-Wavelark-Token", line()}};

  auto body = read_chat_body(headers, in);
  if (body) {
    // An accepted body always came with a JSON content type and within the size limit.
    if (in.size() > kMaxBodyBytes) __builtin_trap();
  } else if (body.error().status != 400 && body.error().status != 413 && body.error().status != 415 &&
             body.error().status != 422) {
    __builtin_trap();
  }

  static wavelark::core::ControlHub hub(1920, true, "0123456789abcdef0123456789abcdef");
  const auto refused = require_auth(headers, hub);
  // Only the one right value passes.
  if (!refused && headers[1].second != "0123456789abcdef0123456789abcdef") __builtin_trap();
  return 0;
}
