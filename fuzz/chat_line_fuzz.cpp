// A chat line after the parser, as the chat connection treats it: the chat count and the line shown on
// the dashboard, command lookup with permissions and cooldowns, the giveaway's entry and draw commands,
// the automations of cheers and channel events, and template rendering, against a real database holding
// a few of each.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "../bench/null_shell.hpp"
#include "core/app.hpp"
#include "db/storage.hpp"
#include "engine/automations.hpp"
#include "engine/chat_handler.hpp"
#include "giveaway/giveaway.hpp"
#include "main/startup.hpp"
#include "net/runtime.hpp"
#include "twitch/irc/parser.hpp"

namespace {

using namespace wavelark;

// One instance serves all inputs, so cooldowns, the clock tick and database changes carry over
// from one input to the next, and a result can depend on the inputs before it.
struct World {
  bench::NullShell shell;
  net::Runtime runtime{1};
  core::App app{shell, runtime};
  // Optional because the queue is made only at the end of the constructor.
  std::optional<core::ChatReceiver> said;
  engine::CooldownMap global, user;
  std::int64_t tick = 0;

  World() {
    // mkdtemp writes the final name over the X's, so this has to be a writable array. The variable
    // is set before setup so that the database is created in the new folder.
    static char home[] = "/tmp/wavelark-fuzz-XXXXXX";
    if (!mkdtemp(home)) std::abort();
    setenv("XDG_DATA_HOME", home, 1);
    auto services = main::default_startup_services();
    // The two servers and the scheduler are replaced with empty functions, which leaves setup with
    // no ports to open and no timed work between inputs.
    services.start_overlay_server = [](core::App&, auto) {};
    services.start_control_server = [](core::App&, auto) {};
    services.start_scheduler = [](core::App&) {};
    if (!main::setup(app, services)) std::abort();
    auto state = app.state();
    auto db = state->db.lock();
    auto command = [&](std::string name, std::string response, std::string permission, std::int64_t global_cd,
                       std::int64_t user_cd) {
      models::ChatCommand c;
      c.name = std::move(name);
      c.response = std::move(response);
      c.permission = std::move(permission);
      c.global_cooldown = global_cd;
      c.user_cooldown = user_cd;
      c.enabled = true;
      (void)db::upsert_command(*db, c);
    };
    command("hi", "Hello ${user} (${login}) in ${channel}: ${count} ${greeting} ${uptime}", "everyone", 0, 0);
    // Has both a global and a per-user cooldown, and a placeholder for which no variable is
    // stored.
    command("slow", "${user} waits ${missing}", "everyone", 2, 5);
    // The stored greeting itself contains ${user} and ${count}, so this covers values with
    // placeholders inside them, three times in one response.
    command("mods", "${greeting}${greeting}${greeting}", "mod", 0, 0);
    command("subs", "", "sub", 0, 1);
    (void)db::upsert_variable(*db, models::CustomVariable{"", "count", "41"});
    (void)db::upsert_variable(*db, models::CustomVariable{"", "greeting", "hey ${user} ${count}"});
    // The cheer automation is fired from a PRIVMSG with bits; the other four depend on the kind
    // parsed from a USERNOTICE.
    for (const char* trigger : {"cheer", "sub", "resub", "subgift", "raid"}) {
      models::Automation a;
      a.name = std::string("on ") + trigger;
      a.trigger_type = trigger;
      a.action_type = "chat";
      a.action_payload = std::string("thanks ${user} for the ") + trigger;
      a.enabled = true;
      (void)db::upsert_automation(*db, a);
    }
    models::Giveaway g;
    g.title = "Fuzz";
    g.prize = "a key";
    g.entry_command = "!join";
    g.draw_command = "!draw";
    g.winner_count = 2;
    g.eligibility = "everyone";
    g.announce_template = "Winners: ${winners} of ${title}";
    g.enabled = true;
    // Starting needs the id of the saved row, as g itself was given none.
    if (auto saved = db::upsert_giveaway(*db, g)) (void)giveaway::start(*db, saved->id);
    // The sender goes into the app's state and the receiver stays here, so that the fuzz target
    // can empty the queue after each chat line or event.
    auto [tx, rx] = core::make_chat_queue();
    *state->chat_tx.lock() = tx;
    said.emplace(std::move(rx));
  }
};

World& world() {
  static World* w = new World;  // lives for the whole run; libFuzzer never ends it
  return *w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& w = world();
  const std::string line(reinterpret_cast<const char*>(data), size);
  const auto parsed = twitch::irc::split_line(line);
  if (!parsed) return 0;
  if (parsed->command == "PRIVMSG") {
    // A message without a user id goes no further.
    if (auto chat = twitch::irc::parse_privmsg(line, "#pajlada"); chat && !chat->user_id.empty()) {
      // The text can hold invalid UTF-8, on which dump throws by default; the replace handler
      // substitutes those bytes instead.
      nlohmann::ordered_json shown{{"message", chat->text}, {"user", chat->display_name}};
      (void)shown.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      if (chat->bits > 0) engine::fire_automations(w.app, "cheer", chat->display_name);
      // Time moves on a little with every line, so cooldowns run out and are swept.
      const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000 + ++w.tick / 8));
      (void)engine::handle_message(w.app, *chat, "pajlada", w.global, w.user, now);
    }
  } else if (parsed->command == "USERNOTICE") {
    if (auto event = twitch::irc::parse_usernotice(line))
      engine::fire_automations(w.app, event->kind, event->display_name);
  }
  // Takes out whatever has been queued so far, so replies do not pile up over a long run.
  while (w.said->try_receive()) {
  }
  return 0;
}
