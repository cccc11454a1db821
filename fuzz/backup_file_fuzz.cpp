// The backup file as a restore meets it: a ZIP archive of any shape, or (input not starting with "PK")
// the document itself. A document that reads must write out as one that reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "backup/backup_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace wavelark::backup;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.starts_with("PK")) {
    auto archive = ZipReader::from_bytes(std::string(input));
    if (archive) (void)read_backup(*archive);
    return 0;
  }
  auto file = parse_backup_document(input);
  if (!file) return 0;
  auto again = parse_backup_document(backup_document(*file));
  if (!again || !(*again == *file)) std::abort();
  return 0;
}
