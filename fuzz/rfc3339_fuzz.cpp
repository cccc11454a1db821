// Times read from stored records and from Twitch's answers: whatever parses must write and read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/clock.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace wavelark::clock;
  const std::string text(reinterpret_cast<const char*>(data), size);
  TimePoint t;
  if (!parse_rfc3339(text, t)) return 0;
  TimePoint back;
  if (!parse_rfc3339(rfc3339_utc(t), back) || back != t) std::abort();
  return 0;
}
