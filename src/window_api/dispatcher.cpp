// Matching an invocation to its row and handing it to the runtime for task rows.
#include <fmt/format.h>

#include "core/readable_error.hpp"
#include "core/status.hpp"
#include "db/storage.hpp"
#include "window_api/command_table.hpp"

namespace wavelark::window_api {

namespace {

// The record a saving command names, for a refusal that says which name already exists.
struct Saved {
  std::string_view command, key, noun, name_key;
  std::string (*normalise)(std::string_view);
};
std::string as_is(std::string_view s) { return std::string(s); }
constexpr Saved kSaved[] = {
    {"upsert_command", "cmd", "command", "name", db::normalize_command_name},
    {"upsert_variable", "var", "variable", "name", db::normalize_var_name},
    {"upsert_timer", "timer", "timer", "name", as_is},
    {"upsert_giveaway", "gw", "giveaway", "title", as_is},
    {"upsert_automation", "auto", "automation", "name", as_is},
    {"upsert_media", "clip", "clip", "name", as_is},
};

// Every answer the window gets passes through here: the database's and the readers' own wording never
// reaches it.
Reply readable_reply(std::string_view command, const nlohmann::json& args, Reply reply) {
  std::string noun, name;
  for (const auto& s : kSaved) {
    if (s.command != command) continue;
    noun = s.noun;
    if (auto rec = args.find(s.key); rec != args.end() && rec->is_object())
      if (auto n = rec->find(s.name_key); n != rec->end() && n->is_string()) name = s.normalise(n->get<std::string>());
  }
  return [reply = std::move(reply), noun = std::move(noun), name = std::move(name)](Answer a) {
    if (!a) a = fail(core::readable_error(a.error(), {noun, name}));
    reply(std::move(a));
  };
}

}  // namespace

std::string refusal_missing(std::string_view command, std::string_view key) {
  return fmt::format("The request “{}” came without its “{}”, so nothing was done. Restart Wavelark and try again.",
                     command, key);
}

std::string refusal_invalid(std::string_view command, std::string_view key, std::string_view reader_message) {
  std::string readable = core::readable_error(reader_message);
  // A fraction in a number field is the streamer's to mend; anything else is the window's own mistake.
  if (readable.starts_with("Only whole numbers")) return readable;
  return fmt::format("The request “{}” sent something unusable as “{}”. {} Restart Wavelark and try again.", command,
                     key, readable);
}

std::string refusal_no_state(std::string_view command) {
  return fmt::format("Wavelark is still starting, so “{}” cannot run yet. Try again in a moment.", command);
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
  // Damage to the database found by any command also goes where the streamer looks (the status); it is
  // recognised by the database's own words, so it is reported before they are made readable.
  Reply reply = [&app, answer = readable_reply(invocation.name, args, std::move(invocation.reply))](Answer a) {
    if (!a) core::report_database_failure(app, a.error());
    answer(std::move(a));
  };
  Call call{app, invocation.name, std::move(args)};
  auto start = [row, call = std::move(call), reply = std::move(reply)]() mutable {
    if (row->mode == Mode::ui) {
      row->run(std::move(call), std::move(reply));
    } else {
      auto run = row->run;
      auto& app = call.app;
      app.runtime().post([run, call = std::move(call), reply = std::move(reply)]() mutable {
        run(std::move(call), std::move(reply));
      });
    }
  };
  // Before set-up has opened the database (a start-up question about it may be open), a request that
  // needs the state waits for it rather than failing with an error a retry cannot mend.
  if (row->needs_state)
    app.once_state(std::move(start));
  else
    start();
  return true;
}

}  // namespace wavelark::window_api
