// Matching an invocation to its row and handing it to the runtime for task rows.
#include <fmt/format.h>

#include "commands/command_table.hpp"
#include "core/status.hpp"

namespace wavelark::commands {

std::string refusal_missing(std::string_view command, std::string_view key) {
  return fmt::format("command `{}` needs the argument `{}`, which is missing", command, key);
}

std::string refusal_invalid(std::string_view command, std::string_view key, std::string_view reader_message) {
  return fmt::format("command `{}` got an invalid argument `{}`: {}", command, key, reader_message);
}

std::string refusal_no_state(std::string_view command) {
  return fmt::format("command `{}` cannot run yet: the application state `state` it needs is not registered", command);
}

bool dispatch_with(const std::vector<Row>& table, core::App& app, Invocation& invocation) {
  const Row* row = nullptr;
  for (const auto& r : table)
    if (r.name == invocation.name) {  // exact, case-sensitive, untrimmed
      row = &r;
      break;
    }
  if (!row) return false;

  auto args = nlohmann::json::parse(invocation.args_json, nullptr, /*allow_exceptions=*/false);
  if (!args.is_object()) args = nlohmann::json::object();
  Call call{app, invocation.name, std::move(args)};
  // Damage to the database found by any command also goes where the streamer looks (the status).
  Reply reply = [&app, answer = std::move(invocation.reply)](Answer a) {
    if (!a) core::report_database_failure(app, a.error());
    answer(std::move(a));
  };
  if (row->mode == Mode::ui) {
    row->run(std::move(call), std::move(reply));
  } else {
    auto run = row->run;
    app.runtime().post(
        [run, call = std::move(call), reply = std::move(reply)]() mutable { run(std::move(call), std::move(reply)); });
  }
  return true;
}

}  // namespace wavelark::commands
