#pragma once
// The texts a person reads when the database or one of the readers (the JSON reader, the ZIP reader)
// fails under something the window asked for. Those layers report in their own terms ("UNIQUE constraint
// failed: commands.name", "invalid type: map, expected a sequence at line 1 column 0"); every failure that
// reaches the window passes through here once, so each of those terms is translated in one place.
#include <string>
#include <string_view>

namespace wavelark::core {

// What was being saved, for the texts that name it: {"command", "hello"}. Empty when unknown.
struct ErrorSubject {
  std::string_view noun;
  std::string_view name;
};

// The failure said as what happened and what to do. A text that is not one of the database's or the
// readers' own comes back unchanged (it was written for a person already).
std::string readable_error(std::string_view raw, const ErrorSubject& subject = {});

// A reader's failure on one file inside a ZIP: names the file, what it should hold and what is wrong
// with it, then `remedy` (what the streamer can do). `should_hold`: "a list of commands".
std::string readable_file_error(std::string_view file, std::string_view should_hold, std::string_view raw,
                                std::string_view remedy);

// The reader's own wording of what it found or expected, in plain words ("map" -> "an object",
// "i64" -> "a whole number"); used by the texts above.
std::string plain_kind(std::string_view reader_kind);

// Whether a text still carries the database's or a reader's own wording (a check for tests and logs).
bool is_raw_error(std::string_view text);

}  // namespace wavelark::core
