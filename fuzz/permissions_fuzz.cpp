// Shell operation names and opener addresses as a page sends them.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/permissions.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace wavelark::shell;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)is_allowed(text, kMainWindow);
  (void)check_open_url(text, std::nullopt);
  // First line as a pattern, the rest as the text it is matched against.
  const auto nl = text.find('\n');
  if (nl != std::string_view::npos) (void)matches_pattern(text.substr(0, nl), text.substr(nl + 1));
  return 0;
}
