// Records as JSON text (stored rows, backups, a page's arguments): every reader, and every record read
// must write out as JSON that reads back and writes out the same again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "db/models.hpp"

namespace {

template <class R>
void round_trip(std::string_view text) {
  using namespace wavelark::models;
  auto record = from_json_text<R>(text);
  if (!record) return;
  const std::string written = to_json(*record);
  auto again = from_json_text<R>(written);
  if (!again || to_json(*again) != written) std::abort();
}

template <class R>
void list(std::string_view text) {
  (void)wavelark::models::list_from_json_text<R>(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace wavelark::models;
  if (size == 0) return 0;
  // The first byte picks the record, so one corpus reaches all of them.
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 8) {
    case 0:
      round_trip<ChatCommand>(text);
      break;
    case 1:
      round_trip<ChatTimer>(text);
      break;
    case 2:
      round_trip<Giveaway>(text);
      break;
    case 3:
      round_trip<Automation>(text);
      break;
    case 4:
      round_trip<CustomVariable>(text);
      break;
    case 5:
      round_trip<MediaClip>(text);
      break;
    case 6:
      round_trip<GiveawayWinner>(text);
      break;
    default:
      list<ChatCommand>(text);
      list<GiveawayWinner>(text);
      break;
  }
  return 0;
}
