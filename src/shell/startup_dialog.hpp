#pragma once
// The one question start-up may have to ask before any window shows: the database cannot be opened.
#include <filesystem>
#include <string>

namespace wavelark::shell {

// A modal native message box on the UI thread: the database at `file` cannot be opened, with `reason`
// (SQLite's text when `offer_fresh`; otherwise a whole sentence that says what to fix) and the file's path. With
// `offer_fresh`, the streamer may choose to move the file aside and start with a new database (true) or quit; without
// it, the only answer is to quit (false).
bool ask_database_failed(const std::filesystem::path& file, const std::string& reason, bool offer_fresh);

}  // namespace wavelark::shell
