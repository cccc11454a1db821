#include "engine/automations.hpp"

namespace wavelark::engine {

std::string action_label(std::string_view action_type) { return std::string(action_type); }
void fire_automations(const app::App&, std::string_view, std::string_view) {}
void run_automation(const app::App&, const models::Automation&, std::string_view) {}
Status run_automation_by_id(const app::App&, std::string_view) { return fail("Automation not found"); }
Status run_command_by_id(const app::App&, std::string_view) { return fail("Command not found"); }

}  // namespace wavelark::engine
