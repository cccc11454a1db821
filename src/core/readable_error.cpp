/*
 * Turns failure texts from SQLite and the JSON reader into sentences a person can act on, going by
 * the wording of the text alone. readable_error tries the database's phrases first, then splits a
 * position off the end and translates the rest if it starts like a reader's message; a text that
 * matches neither comes back as it was. readable_file_error uses the same split and translation
 * for one file of a ZIP and hands other failures to readable_error. The order of the tests inside
 * a function matters, because some patterns overlap.
 */
#include "core/readable_error.hpp"

#include <array>
#include <regex>

#include <fmt/format.h>

namespace wavelark::core {

namespace {

bool has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// "…(at line 3 column 7)" split off a reader's message, as words a person can follow.
struct Located {
  std::string message;
  std::string where;  // "line 3, column 7" or ""
};

Located split_location(std::string_view raw) {
  static const std::regex at(R"(^(.*) at line (\d+) column (\d+)$)");
  std::match_results<std::string_view::const_iterator> m;
  if (std::regex_match(raw.begin(), raw.end(), m, at))
    return {m[1].str(), fmt::format("line {}, column {}", m[2].str(), m[3].str())};
  return {std::string(raw), ""};
}

// What a value the reader found is, in words: "floating point `2.5`" -> "the number 2.5".
std::string plain_found(std::string_view found) {
  static const std::regex tick(R"(^(boolean|integer|floating point) `(.*)`$)");
  std::match_results<std::string_view::const_iterator> m;
  if (std::regex_match(found.begin(), found.end(), m, tick)) {
    if (m[1] == "boolean") return fmt::format("the value {}", m[2].str());
    return fmt::format("the number {}", m[2].str());
  }
  // The 7 is the length of "string "; whatever follows is kept as it is, quotes included.
  if (found.starts_with("string ")) return "the text " + std::string(found.substr(7));
  if (found == "null") return "nothing (null)";
  return plain_kind(found);
}

// The reader's own message about a value, as a sentence part: "it holds an object where a list belongs".
std::string plain_reader_message(std::string_view message) {
  // The first (.*) takes as much as it can, so the split is at the last ", expected "; a found
  // text that holds those words itself stays in one piece.
  static const std::regex type(R"(^invalid (type|value): (.*), expected (.*)$)");
  static const std::regex length(R"(^invalid length (\d+), expected (.*)$)");
  static const std::regex field(R"(^(missing|duplicate|unknown) field `([^`]*)`.*$)");
  static const std::regex variant(R"(^unknown variant `([^`]*)`.*$)");
  static const std::regex range(R"(^invalid value: integer `([^`]*)`, expected (i|u)(8|16|32|64|size)$)");
  std::match_results<std::string_view::const_iterator> m;
  // An out-of-range integer also fits the type pattern, so this test must come first. "invalid
  // value: integer `300`, expected u8" becomes "the number 300 is outside the range it may have";
  // the type branch would only say that a number stands where a whole number belongs.
  if (std::regex_match(message.begin(), message.end(), m, range))
    return fmt::format("the number {} is outside the range it may have", m[1].str());
  if (std::regex_match(message.begin(), message.end(), m, type))
    return fmt::format("it has {} where {} belongs", plain_found(m[2].str()), plain_kind(m[3].str()));
  if (std::regex_match(message.begin(), message.end(), m, length))
    return fmt::format("it has {} items where {} belongs", m[1].str(), plain_kind(m[2].str()));
  // One pattern serves three faults: the word caught first picks the sentence, and anything after
  // the closing backtick is dropped.
  if (std::regex_match(message.begin(), message.end(), m, field)) {
    if (m[1] == "missing") return fmt::format("the entry “{}” is missing", m[2].str());
    if (m[1] == "duplicate") return fmt::format("the entry “{}” appears twice", m[2].str());
    return fmt::format("it has an entry “{}” that does not belong there", m[2].str());
  }
  if (std::regex_match(message.begin(), message.end(), m, variant))
    return fmt::format("the value “{}” is not one of the allowed choices", m[1].str());
  if (message.starts_with("EOF while parsing")) return "it ends too early (the file is cut off)";
  if (has(message, "nesting") || has(message, "recursion")) return "it is nested too deeply to be read";
  static const std::regex too_many(R"(^more than (\d+) records in one list$)");
  if (std::regex_match(message.begin(), message.end(), m, too_many))
    return fmt::format("it holds more than {} records, more than one import takes", m[1].str());
  // Reached by the plain syntax faults that is_reader_message lets in, such as "trailing comma" or
  // "invalid escape"; they share one sentence, and the callers add the position.
  return "it is not valid JSON";
}

// Decides whether a text is translated at all. It looks only at the start, so a sentence that
// mentions such words further on is left alone. A start added here without a branch in
// plain_reader_message is reported as invalid JSON.
bool is_reader_message(std::string_view m) {
  // The size must equal the number of entries: a larger one fills up with empty views, and as
  // every text starts with an empty one, every text would then count as a reader's message.
  static constexpr std::array<std::string_view, 23> kStarts = {"more than ",
                                                               "invalid type: ",
                                                               "invalid value: ",
                                                               "invalid length ",
                                                               "missing field `",
                                                               "duplicate field `",
                                                               "unknown field `",
                                                               "unknown variant `",
                                                               "EOF while parsing",
                                                               "expected value",
                                                               "expected `",
                                                               "expected ident",
                                                               "trailing characters",
                                                               "trailing comma",
                                                               "key must be a string",
                                                               "invalid number",
                                                               "number out of range",
                                                               "invalid escape",
                                                               "control character",
                                                               "invalid unicode",
                                                               "lone leading surrogate",
                                                               "unexpected end of hex escape",
                                                               "recursion limit"};
  for (auto s : kStarts)
    if (m.starts_with(s)) return true;
  return false;
}

}  // namespace

// Integer kinds are compared whole and their width is dropped, so "i8" and "i64" read alike. A
// kind that is not known here comes back unchanged.
std::string plain_kind(std::string_view kind) {
  static constexpr std::array<std::string_view, 5> kSigned = {"i8", "i16", "i32", "i64", "isize"};
  static constexpr std::array<std::string_view, 5> kUnsigned = {"u8", "u16", "u32", "u64", "usize"};
  for (auto k : kSigned)
    if (kind == k) return "a whole number";
  for (auto k : kUnsigned)
    if (kind == k) return "a whole number of 0 or more";
  if (kind == "map") return "an object";
  if (kind == "sequence" || kind == "a sequence") return "a list";
  if (kind == "a string") return "a text";
  if (kind == "a boolean") return "true or false";
  if (kind == "byte array") return "binary data";
  if (kind.starts_with("struct ")) return "an object";
  if (kind.starts_with("a ") || kind.starts_with("an ")) return std::string(kind);
  return std::string(kind);
}

std::string readable_error(std::string_view raw, const ErrorSubject& subject) {
  const std::string noun = subject.noun.empty() ? "record" : std::string(subject.noun);

  // The database.
  if (raw.starts_with("UNIQUE constraint failed")) {
    // With {"command", "hello"} this says that a command named “hello” already exists; the table
    // and column in SQLite's text are not passed on.
    if (!subject.name.empty())
      return fmt::format("A {} named “{}” already exists. Choose another name, or edit the existing {}.", noun,
                         subject.name, noun);
    return fmt::format("A {} with this name already exists. Choose another name.", noun);
  }
  if (raw.starts_with("FOREIGN KEY constraint failed"))
    return fmt::format(
        "This {} refers to something that no longer exists (it may have just been deleted). Reload the page and try "
        "again.",
        noun);
  if (raw.starts_with("NOT NULL constraint failed") || raw.starts_with("CHECK constraint failed"))
    return fmt::format("This {} has a value that is not allowed, so nothing was saved. Check its fields and try again.",
                       noun);
  // From here most phrases are searched for anywhere in the text, so words in front of them do no
  // harm; the constraint failures above have to begin it.
  if (has(raw, "database is locked") || has(raw, "database table is locked") || has(raw, "database is busy"))
    return "The database is busy with other work, so nothing was changed. Try again in a moment.";
  if (has(raw, "readonly database") || has(raw, "read-only database"))
    return "Wavelark cannot write to its database (the file or its folder is read-only), so nothing was saved. Make "
           "the data folder writable, then restart Wavelark.";
  if (has(raw, "database or disk is full"))
    return "The disk is full, so nothing was saved. Free some space, then try again.";
  if (has(raw, "disk I/O error"))
    return "The database file could not be read or written (a disk error). Check the disk, then restart Wavelark.";
  if (has(raw, "file is not a database") || has(raw, "database disk image is malformed") ||
      has(raw, "malformed database schema"))
    return "Wavelark’s database file is damaged. Restart Wavelark to set it aside and start a new one, then restore "
           "a backup (Settings → Backup & restore).";
  if (has(raw, "unable to open database file"))
    return "Wavelark cannot open its database file. Check that its data folder exists and belongs to you, then "
           "restart Wavelark.";
  if (raw.starts_with("no such table") || raw.starts_with("no such column") || has(raw, "SQL logic error"))
    return "The database does not have the layout this version of Wavelark expects. Restart Wavelark; if this stays, "
           "restore a backup.";
  if (raw.starts_with("column `") && has(raw, ": expected "))
    return "A stored record holds a value of the wrong kind and cannot be read. Restore a backup, or delete and "
           "create the record again.";

  // The readers.
  const Located at = split_location(raw);
  if (is_reader_message(at.message)) {
    // A fraction where an integer belongs gets advice of its own, without the position: 2.5 for an
    // i64 gives "Only whole numbers are taken here, not 2.5. Enter a whole number."
    static const std::regex fraction(R"(^invalid type: floating point `([^`]*)`, expected (i|u)(8|16|32|64|size)$)");
    std::smatch m;
    if (std::regex_match(at.message, m, fraction))
      return fmt::format("Only whole numbers are taken here, not {}. Enter a whole number.", m[1].str());
    std::string text = "Wavelark could not read this: " + plain_reader_message(at.message);
    if (!at.where.empty()) text += " (" + at.where + ")";
    return text + ".";
  }
  // The untouched text is returned, not at.message, so a position in it is not lost.
  return std::string(raw);
}

std::string readable_file_error(std::string_view file, std::string_view should_hold, std::string_view raw,
                                std::string_view remedy) {
  const Located at = split_location(raw);
  std::string what = is_reader_message(at.message) ? plain_reader_message(at.message) : readable_error(raw);
  std::string text = fmt::format("“{}” in the ZIP should hold {}, but {}", file, should_hold, what);
  // The position is added only for a reader's message: for others readable_error has had the full
  // text and either replaced it or kept the position in it.
  if (!at.where.empty() && is_reader_message(at.message)) text += " (at " + at.where + ")";
  text += ".";
  if (!remedy.empty()) text += " " + std::string(remedy);
  return text;
}

bool is_raw_error(std::string_view text) {
  // As with the starts above, the size has to match: an empty entry is found in every text and
  // would make each one count as raw.
  static constexpr std::array<std::string_view, 15> kMarks = {
      "constraint failed",   "invalid type:",     "invalid value:", "expected i64",      "expected u32",
      "expected a sequence", "SQL logic error",   "no such table",  "EOF while parsing", "missing field `",
      "database is locked",  "readonly database", "struct ",        "cannot run yet",    "application state"};
  for (auto m : kMarks)
    if (has(text, m)) return true;
  // The readers' own position is "at line 3 column 7"; the readable one is "(at line 3, column 7)".
  static const std::regex raw_position(R"(at line \d+ column \d+)");
  if (std::regex_search(text.begin(), text.end(), raw_position)) return true;
  // Backticks quote internal names (`upsert_timer`, `timer`); no text meant for a person uses them.
  return has(text, "`");
}

}  // namespace wavelark::core
