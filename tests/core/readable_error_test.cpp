// The one translation of the database's and the readers' wording into texts a person can act on.
#include <gtest/gtest.h>

#include "core/readable_error.hpp"

namespace wavelark::core {
namespace {

// Each raw text goes through readable_error with its subject and must match the expected text
// letter for letter. The result is then given to is_raw_error, which must not take it for raw
// wording. The last two rows show the other side: a text that matches no known raw pattern comes
// back unchanged.
TEST(ReadableError, DatabaseAndReaderWordingBecomesAdvice) {
  struct Case {
    const char* raw;
    // The kind of record and its name, used only where the advice needs them. With {"command",
    // "hello"} the duplicate text names both; with {} it falls back to "A record with this name".
    // The foreign key text uses the kind alone, so the "x" of that row appears nowhere.
    ErrorSubject subject;
    const char* expected;
  };
  const Case cases[] = {
      {"UNIQUE constraint failed: commands.name",
       {"command", "hello"},
       "A command named “hello” already exists. Choose another name, or edit the existing command."},
      {"UNIQUE constraint failed: variables.name", {}, "A record with this name already exists. Choose another name."},
      {"FOREIGN KEY constraint failed",
       {"command", "x"},
       "This command refers to something that no longer exists (it may have just been deleted). Reload the page and "
       "try again."},
      {"database is locked",
       {},
       "The database is busy with other work, so nothing was changed. Try again in a moment."},
      {"attempt to write a readonly database",
       {},
       "Wavelark cannot write to its database (the file or its folder is read-only), so nothing was saved. Make the "
       "data folder writable, then restart Wavelark."},
      {"database or disk is full", {}, "The disk is full, so nothing was saved. Free some space, then try again."},
      {"database disk image is malformed",
       {},
       "Wavelark’s database file is damaged. Restart Wavelark to set it aside and start a new one, then restore a "
       "backup (Settings → Backup & restore)."},
      {"no such table: commands",
       {},
       "The database does not have the layout this version of Wavelark expects. Restart Wavelark; if this stays, "
       "restore a backup."},
      {"invalid type: floating point `2.5`, expected i64 at line 1 column 20",
       {},
       "Only whole numbers are taken here, not 2.5. Enter a whole number."},
      {"invalid type: map, expected a sequence at line 1 column 0",
       {},
       "Wavelark could not read this: it has an object where a list belongs (line 1, column 0)."},
      {"invalid value: integer `-1`, expected u32",
       {},
       "Wavelark could not read this: the number -1 is outside the range it may have."},
      {"missing field `timers` at line 1 column 77",
       {},
       "Wavelark could not read this: the entry “timers” is missing (line 1, column 77)."},
      // Texts written for a person already pass as they are.
      {"Bot is not connected.", {}, "Bot is not connected."},
      {"“notes.txt” in the ZIP archive is encrypted; only archives without a password can be read.",
       {},
       "“notes.txt” in the ZIP archive is encrypted; only archives without a password can be read."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    const auto text = readable_error(c.raw, c.subject);
    EXPECT_EQ(text, c.expected);
    EXPECT_FALSE(is_raw_error(text));
  }
}

TEST(ReadableError, AFileOfAZipIsNamedWithWhatItShouldHold) {
  EXPECT_EQ(readable_file_error("custom-commands.json", "a list of commands",
                                "invalid type: map, expected a sequence at line 1 column 0", "Export again."),
            "“custom-commands.json” in the ZIP should hold a list of commands, but it has an object where a list "
            "belongs (at line 1, column 0). Export again.");
  // With empty advice the text must end right after the full stop, without a trailing blank.
  EXPECT_EQ(readable_file_error("timers.json", "a list of timers", "EOF while parsing a list at line 1 column 9", ""),
            "“timers.json” in the ZIP should hold a list of timers, but it ends too early (the file is cut off) (at "
            "line 1, column 9).");
}

}  // namespace
}  // namespace wavelark::core
