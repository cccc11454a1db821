/*
 * Turns the ZIP of a StreamElements export into typed records and generic JSON values. EntryLookup
 * finds an entry by the end of its name and reads its text; read_commands, read_timers and
 * read_variables parse such a text through one shared list reader driven by the schemas, and
 * parse_alert_document builds a generic tree instead. The parsers take only text, so the caller
 * joins the two halves. A lookup remembers how far it has opened the archive, and it opens entries
 * in archive order before it hands out any text.
 */
#include "import/se_format.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "common/text.hpp"
#include "core/readable_error.hpp"

namespace wavelark::import::se {

namespace jr = json_read;

// Every field may be missing; only an object is a record (the export never uses the array form).
template <class R>
jr::Schema<R> all_defaulted(std::string_view name, std::vector<jr::Field<R>> fields) {
  // R{} supplies the values of missing keys, so the member initialisers in the header count: a
  // command without "enabled" is enabled and one without "accessLevel" gets 100.
  return jr::Schema<R>{name, R{}, std::move(fields), /*array_form=*/false};
}

// The type_identity argument carries no data and only selects the overload for the record type.
// The schema is built on the first call and lives until the program ends, so the returned
// reference stays valid; the other overloads work the same way.
const jr::Schema<SeCooldown>& json_schema(std::type_identity<SeCooldown>) {
  static const auto schema = all_defaulted<SeCooldown>(
      "SeCooldown",
      {jr::field<&SeCooldown::user>("user", jr::defaulted), jr::field<&SeCooldown::global>("global", jr::defaulted)});
  return schema;
}

const jr::Schema<SeCommand>& json_schema(std::type_identity<SeCommand>) {
  static const auto schema = all_defaulted<SeCommand>(
      "SeCommand",
      {jr::field<&SeCommand::id>("_id", jr::defaulted), jr::field<&SeCommand::command>("command", jr::defaulted),
       jr::field<&SeCommand::reply>("reply", jr::defaulted), jr::field<&SeCommand::enabled>("enabled", jr::defaulted),
       jr::field<&SeCommand::cooldown>("cooldown", jr::defaulted),
       jr::field<&SeCommand::access_level>("accessLevel", jr::defaulted)});
  return schema;
}

const jr::Schema<SeTimerSchedule>& json_schema(std::type_identity<SeTimerSchedule>) {
  static const auto schema = all_defaulted<SeTimerSchedule>(
      "SeTimerSchedule", {jr::field<&SeTimerSchedule::enabled>("enabled", jr::defaulted),
                          jr::field<&SeTimerSchedule::interval>("interval", jr::defaulted)});
  return schema;
}

const jr::Schema<SeTimer>& json_schema(std::type_identity<SeTimer>) {
  static const auto schema = all_defaulted<SeTimer>(
      "SeTimer",
      {jr::field<&SeTimer::id>("_id", jr::defaulted), jr::field<&SeTimer::name>("name", jr::defaulted),
       jr::field<&SeTimer::message>("message", jr::defaulted), jr::field<&SeTimer::interval>("interval", jr::defaulted),
       jr::field<&SeTimer::messages>("messages", jr::defaulted), jr::field<&SeTimer::online>("online", jr::defaulted),
       jr::field<&SeTimer::offline>("offline", jr::defaulted),
       jr::field<&SeTimer::chat_lines>("chatLines", jr::defaulted),
       jr::field<&SeTimer::enabled>("enabled", jr::defaulted)});
  return schema;
}

const jr::Schema<SeVariable>& json_schema(std::type_identity<SeVariable>) {
  static const auto schema =
      all_defaulted<SeVariable>("SeVariable", {jr::field<&SeVariable::id>("_id", jr::defaulted),
                                               jr::field<&SeVariable::name>("name", jr::defaulted),
                                               jr::field<&SeVariable::value>("value", jr::defaulted)});
  return schema;
}

namespace {

// Lets entry names written with backslashes be matched by suffixes written with slashes.
std::string slashed(std::string name) {
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

// Reads the whole text as one array of R. Nesting is checked first, so a document that is too deep
// is refused before read_record descends into it. One bad record fails the entire list; a partial
// list is not returned.
template <class R>
Result<std::vector<R>> read_list(std::string_view text) {
  if (auto depth = jr::check_nesting(text); !depth) return fail(depth.error());
  // Every key of these records may be missing, so "{}," (three bytes) is a record of a hundred and more
  // bytes in memory: the count is capped, not only the text.
  jr::TextReader r(text);
  const int c = r.peek_ws();
  // Blank text and text that starts with something other than an array get different errors.
  if (c < 0) return fail(r.at_next("EOF while parsing a value"));
  if (c != '[') return fail(r.invalid_type_here("a sequence"));
  r.eat();
  std::vector<R> records;
  bool first = true;
  for (;;) {
    auto more = r.next_element(first);
    if (!more) return fail(more.error());
    if (!*more) break;
    // Tested only once another element is known to follow: exactly kMaxRecords records pass, one
    // more fails.
    if (records.size() == kMaxRecords) return fail(r.at(fmt::format("more than {} records in one list", kMaxRecords)));
    auto record = jr::read_record(jr::schema_of<R>(), r);
    if (!record) return fail(record.error());
    records.push_back(std::move(*record));
  }
  // Records already read are given up if the end of the array, or what comes after it, is refused.
  if (auto end = r.end_array(); !end) return fail(end.error());
  if (auto rest = r.finish(); !rest) return fail(rest.error());
  return records;
}

}  // namespace

EntryLookup::EntryLookup(backup::ZipReader& archive) : archive_(archive) {
  const std::size_t n = archive.size();
  names_.reserve(n);
  for (std::size_t i = 0; i < n; ++i) names_.push_back(slashed(archive.name(i)));
  // A name ends with a suffix when its reverse starts with the suffix's reverse: in the sorted reverses,
  // the names with one ending sit side by side, and the earliest of them is a range minimum.
  std::vector<std::uint32_t> by_reverse(n);
  // "a/modules.json" is held as "nosj.seludom/a", which starts with the reverse of "modules.json".
  std::vector<std::string> reversed(n);
  for (std::size_t i = 0; i < n; ++i) {
    by_reverse[i] = static_cast<std::uint32_t>(i);
    reversed[i].assign(names_[i].rbegin(), names_[i].rend());
  }
  // Equal names are ordered by index, which keeps the order fixed when an archive repeats a name.
  std::sort(by_reverse.begin(), by_reverse.end(), [&](std::uint32_t a, std::uint32_t b) {
    return reversed[a] < reversed[b] || (reversed[a] == reversed[b] && a < b);
  });
  reversed_.reserve(n);
  position_ = by_reverse;
  // The strings may be moved out only now, because the sort above compares them.
  for (auto i : by_reverse) reversed_.push_back(std::move(reversed[i]));
  least_.push_back(position_);
  // Each level takes the minimum of two neighbouring halves from the level before. Five names give
  // rows of 5, 4 and 2 values for widths 1, 2 and 4. The new row is pushed last because `prev`
  // refers into least_, which may reallocate.
  for (std::size_t width = 2; width <= n; width *= 2) {
    const auto& prev = least_.back();
    std::vector<std::uint32_t> next(n - width + 1);
    for (std::size_t i = 0; i + width <= n; ++i) next[i] = std::min(prev[i], prev[i + width / 2]);
    least_.push_back(std::move(next));
  }
}

// Yields the smallest index in names_ among the matches, so the earliest entry in the archive
// wins, not the first in sorted order.
std::optional<std::size_t> EntryLookup::first_ending_with(std::string_view suffix) const {
  const std::string key(suffix.rbegin(), suffix.rend());
  const auto from = std::lower_bound(reversed_.begin(), reversed_.end(), key);
  // Names starting with the key form one block that begins at `from`, so its end can be found by
  // bisection too.
  const auto to = std::partition_point(from, reversed_.end(), [&](const std::string& r) { return r.starts_with(key); });
  // An empty archive also leaves here, before the table is touched.
  if (from == to) return std::nullopt;
  const auto lo = static_cast<std::size_t>(from - reversed_.begin());
  const auto count = static_cast<std::size_t>(to - from);
  // Finds the widest power of two that fits the block, then covers the block with two windows that
  // may overlap, which does no harm to a minimum. For 5 matches the level is 2: one window of 4
  // from lo, one from lo + 1.
  std::size_t level = 0;
  while ((std::size_t{2} << level) <= count) ++level;
  return std::min(least_[level][lo], least_[level][lo + count - (std::size_t{1} << level)]);
}

// Continues where the last call stopped, so an entry that opened is not checked twice. On a
// failure opened_ stays at the bad entry, and a later call that reaches it checks it again.
Status EntryLookup::open_through(std::size_t last) {
  for (; opened_ <= last && opened_ < names_.size(); ++opened_)
    if (auto opened = archive_.check(opened_); !opened) return opened;
  return {};
}

// The empty case is separate because size() - 1 would wrap around to a huge index.
Status EntryLookup::open_all() { return names_.empty() ? Status{} : open_through(names_.size() - 1); }

Result<std::optional<std::string>> EntryLookup::read(std::string_view suffix) {
  const auto found = first_ending_with(suffix);
  // A missing document is reported as none only after every entry has opened; otherwise the error
  // of the entry that failed is returned.
  if (auto opened = found ? open_through(*found) : open_all(); !opened) return fail(opened.error());
  if (!found) return std::optional<std::string>();
  auto text = archive_.read_text(*found);
  if (!text) return fail(text.error());
  return std::optional<std::string>(std::move(*text));
}

// Builds a new index and starts the opening checks from the first entry on each call. For several
// documents of one archive, keep an EntryLookup instead.
Result<std::optional<std::string>> read_zip_file(backup::ZipReader& archive, std::string_view suffix) {
  return EntryLookup(archive).read(suffix);
}

std::string bad_export_file(std::string_view file, std::string_view should_hold, std::string_view reader_error) {
  return core::readable_file_error(
      file, should_hold, reader_error,
      "Choose the ZIP of a StreamElements export as it was downloaded, without changing the files inside it.");
}

Result<std::vector<SeCommand>> read_commands(std::string_view text) { return read_list<SeCommand>(text); }
Result<std::vector<SeTimer>> read_timers(std::string_view text) { return read_list<SeTimer>(text); }
Result<std::vector<SeVariable>> read_variables(std::string_view text) { return read_list<SeVariable>(text); }

std::optional<nlohmann::json> parse_alert_document(std::string_view text) {
  // A tree of generic values costs many times its text; settings documents are a few kilobytes.
  if (text.size() > kMaxAlertDocumentBytes) return std::nullopt;
  // A NUL byte cannot stand in JSON text, but the parser would stop there and keep what came before.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  // Runs on the text, before any tree is built.
  if (!jr::check_nesting(text)) return std::nullopt;
  // With exceptions turned off, malformed text gives a discarded value, which the next line turns
  // into none.
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

Result<std::vector<std::string>> find_alert_documents(backup::ZipReader& archive) {
  static constexpr std::array<std::string_view, 5> kFixed = {"chat-alerts.json", "chatalerts.json", "chat_alerts.json",
                                                             "modules.json", "bot-modules.json"};
  // One lookup serves both passes, so names are indexed once and entries opened in the first pass
  // are not checked again.
  EntryLookup lookup(archive);
  std::vector<std::string> texts;
  for (auto suffix : kFixed) {
    auto text = lookup.read(suffix);
    if (!text) return fail(text.error());
    // A fixed name that is absent is skipped; only a read that fails ends the search.
    if (*text) texts.push_back(std::move(**text));
  }
  // Every entry must open before the second pass, so one that cannot be opened fails the call even
  // if its name is of no interest here.
  if (auto opened = lookup.open_all(); !opened) return fail(opened.error());
  for (const auto& name : lookup.names()) {
    const std::string lower = text::to_lower(name);
    // Only the comparison uses lower case; the lookup below takes the name as it is stored.
    if (!lower.ends_with(".json") || lower.find("__macosx") != std::string::npos) continue;
    if (lower.find("alert") == std::string::npos && lower.find("module") == std::string::npos) continue;
    if (std::any_of(kFixed.begin(), kFixed.end(), [&](std::string_view f) { return lower.ends_with(f); })) continue;
    auto text = lookup.read(name);
    if (!text) return fail(text.error());
    if (*text) texts.push_back(std::move(**text));
  }
  return texts;
}

}  // namespace wavelark::import::se
