// A StreamElements export as the preview meets it: a ZIP archive of any shape, or (input not starting
// with "PK") one JSON document read as each record list and walked as alert settings.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "import/se_preview.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace wavelark::import::se;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.starts_with("PK")) {
    auto archive = wavelark::backup::ZipReader::from_bytes(std::string(input));
    if (archive) (void)parse_se_archive(*archive);
    return 0;
  }
  (void)read_commands(input);
  if (auto timers = read_timers(input))
    for (const auto& t : *timers) (void)(timer_key(t) + se_timer_message(t));
  (void)read_variables(input);
  if (auto value = parse_alert_document(input)) {
    std::vector<SeAutomationPreview> rows;
    extract_automations_from_value(*value, rows);
    if (rows.size() > 7) __builtin_trap();  // one row per trigger at most
  }
  return 0;
}
