#pragma once
// The StreamElements bot export as this application reads it: a ZIP archive of JSON documents, found by
// the ends of their entry names (backslashes read as slashes). Only the documents and keys named here are
// read; everything else in the archive is ignored.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "backup/zip_archive.hpp"
#include "common/json/json_read.hpp"
#include "common/result.hpp"

namespace wavelark::import::se {

// Every key is optional; a present key must hold its exact type (no null, no "5", no 5.0).
struct SeCooldown {
  std::int64_t user = 0;    // seconds; 0 or less: not given
  std::int64_t global = 0;  // seconds; 0 or less: not given
};

struct SeCommand {
  std::string id;  // "_id"
  std::string command;
  std::string reply;
  bool enabled = true;
  SeCooldown cooldown;
  std::int64_t access_level = 100;
};

struct SeTimerSchedule {
  bool enabled = false;
  std::int64_t interval = 0;
};

struct SeTimer {
  std::string id;  // "_id"
  std::string name;
  std::string message;
  std::int64_t interval = 0;
  std::vector<std::string> messages;
  SeTimerSchedule online;
  SeTimerSchedule offline;
  std::int64_t chat_lines = 0;
  bool enabled = true;
};

struct SeVariable {
  std::string id;  // "_id"
  std::string name;
  std::string value;
};

const json_read::Schema<SeCooldown>& json_schema(std::type_identity<SeCooldown>);
const json_read::Schema<SeCommand>& json_schema(std::type_identity<SeCommand>);
const json_read::Schema<SeTimerSchedule>& json_schema(std::type_identity<SeTimerSchedule>);
const json_read::Schema<SeTimer>& json_schema(std::type_identity<SeTimer>);
const json_read::Schema<SeVariable>& json_schema(std::type_identity<SeVariable>);

// Entry lookups by the end of the name on one open archive. The names (backslashes as slashes) are indexed
// once, so a lookup costs a binary search, not a walk over every name: an archive of thousands of long
// names is read in about the time of its entries, not of their number squared.
class EntryLookup {
 public:
  explicit EntryLookup(backup::ZipReader& archive);

  // The whole text of the first entry whose name ends with `suffix`; none when no entry's does. Every
  // entry up to the one taken (all of them when none is) must open without a password.
  Result<std::optional<std::string>> read(std::string_view suffix);
  // Opens every entry in order; the first that cannot be opened gives its error.
  Status open_all();
  // The names, in central-directory order.
  const std::vector<std::string>& names() const { return names_; }

 private:
  std::optional<std::size_t> first_ending_with(std::string_view suffix) const;
  Status open_through(std::size_t last);

  backup::ZipReader& archive_;
  std::vector<std::string> names_;
  std::vector<std::string> reversed_;              // every name reversed, sorted
  std::vector<std::uint32_t> position_;            // each of those names' index in names_
  std::vector<std::vector<std::uint32_t>> least_;  // least_[k][i]: smallest position_ in [i, i + 2^k)
  std::size_t opened_ = 0;                         // entries [0, opened_) are known to open
};

// The whole text of the first entry whose name (backslashes as slashes) ends with `suffix`; none when no
// entry's does. Every entry up to the one taken must open without a password.
Result<std::optional<std::string>> read_zip_file(backup::ZipReader& archive, std::string_view suffix);

// A record document: a JSON array of at most kMaxRecords records (at most 128 levels deep), or the
// reader's error text.
inline constexpr std::size_t kMaxRecords = 20000;
// The texts of an export's file that cannot be read: which file, what it should hold, what is wrong.
std::string bad_export_file(std::string_view file, std::string_view should_hold, std::string_view reader_error);

Result<std::vector<SeCommand>> read_commands(std::string_view text);
Result<std::vector<SeTimer>> read_timers(std::string_view text);
Result<std::vector<SeVariable>> read_variables(std::string_view text);

// An alert or module document as a generic value (object keys in ascending byte order); none when the
// text is not JSON, nests deeper than 128 levels or is larger than kMaxAlertDocumentBytes.
inline constexpr std::size_t kMaxAlertDocumentBytes = 4u << 20;
std::optional<nlohmann::json> parse_alert_document(std::string_view text);

// The texts of the alert and module documents, in the order they are walked: the five fixed names first
// (case-sensitive), then every other ".json" entry outside "__MACOSX" whose lower-cased name holds "alert"
// or "module".
Result<std::vector<std::string>> find_alert_documents(backup::ZipReader& archive);

}  // namespace wavelark::import::se
