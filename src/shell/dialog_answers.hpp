#pragma once
// Test seam for the native dialogs. Only a launch with WAVELARK_AUTOMATION=1 and WAVELARK_DIALOG_ANSWERS
// naming a folder has it: the open and save dialogs and the message box then show nothing and answer
// with the oldest file queued in that folder, and every question is appended to "asked.jsonl" there.
// A queued file holds {"dialog": "open" | "save" | "message", "answer": <the dialog's JSON answer>}; files
// are taken in name order. No queued answer, or one for another dialog, is an error, so a test that
// forgot to queue fails at once instead of waiting on a dialog nobody can see.
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "common/result.hpp"

namespace wavelark::shell::dialog_answers {

// The answer folder of this launch, or empty when the seam is off.
std::filesystem::path folder(bool automation, const char* env_value);

// Records the question and takes the oldest answer for `dialog`: the answer as JSON text. Touches files,
// so never call it on the window's thread.
Result<std::string> take(const std::filesystem::path& folder, std::string_view dialog, const nlohmann::json& args);

}  // namespace wavelark::shell::dialog_answers
