#pragma once
// The live status as the front end reads it, and the "status-changed" event.
#include "core/app.hpp"
#include "core/runtime_status.hpp"

namespace wavelark::core {

// A copy of the live status with setupComplete, channel and botLogin filled in from the settings.
// Never fails.
RuntimeStatus get_status(const App& app, AppState& state);

// When `error` says the database file is damaged, puts that (what happened, the file, what to do) in the
// live status's lastError and emits "status-changed" (once per change): without it, chat commands and
// timers would just stop. Any other error is left to the caller. Takes the `status` lock.
void report_database_failure(const App& app, std::string_view error);
// The text report_database_failure shows.
std::string damaged_database_text();

// Emits "status-changed" with a copy of the status. The caller holds the `status` lock so events leave in
// the order of the changes.
void emit_status_changed(const App& app, const RuntimeStatus& locked_status);

}  // namespace wavelark::core
