#pragma once
// The one handler the shell hands every named command of the front end.
#include <functional>
#include <string>

#include "common/result.hpp"
#include "core/app.hpp"

namespace wavelark::window_api {

// What a command answers: its result as JSON text ("null" for nothing), or its error text.
using Answer = Result<std::string>;
// Answers one invocation. Called exactly once, from the UI thread for UI-mode commands and from a
// runtime thread for task-mode ones; the shell moves the answer to its own thread.
using Reply = std::function<void(Answer)>;

struct Invocation {
  std::string name;
  std::string args_json;  // the argument object as JSON text; anything but an object counts as {}
  Reply reply;
};

// Runs a known command and answers it (at once, or later from a task), then returns true. Returns false
// for a name outside the table, without answering: the shell refuses the invocation itself.
bool dispatch_command(core::App& app, Invocation& invocation);

}  // namespace wavelark::window_api
