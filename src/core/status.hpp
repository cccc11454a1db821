#pragma once
// The live status as the front end reads it, and the "status-changed" event.
#include "core/app.hpp"
#include "core/runtime_status.hpp"

namespace wavelark::core {

// A copy of the live status with setupComplete, channel and botLogin filled in from the settings.
// Never fails.
RuntimeStatus get_status(AppState& state);

// Emits "status-changed" with a copy of the status. The caller holds the `status` lock so events leave in
// the order of the changes.
void emit_status_changed(const App& app, const RuntimeStatus& locked_status);

}  // namespace wavelark::core
