#include "engine/chat_handler.hpp"

namespace wavelark::engine {

std::optional<std::string> handle_message(const app::App& app, const IncomingChat& msg, std::string_view channel,
                                          CooldownMap& global_cooldowns, CooldownMap& user_cooldowns) {
  return handle_message(app, msg, channel, global_cooldowns, user_cooldowns, std::chrono::system_clock::now());
}

std::optional<std::string> handle_message(const app::App&, const IncomingChat&, std::string_view, CooldownMap&,
                                          CooldownMap&, clock::TimePoint) {
  return std::nullopt;
}

std::string render_vars(std::string_view tmpl, const IncomingChat&, std::string_view,
                        const std::vector<models::CustomVariable>&) {
  return std::string(tmpl);
}

}  // namespace wavelark::engine
