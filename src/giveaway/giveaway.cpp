#include "giveaway/giveaway.hpp"

#include "common/uuid.hpp"

namespace wavelark::giveaway {

Status start(db::Connection&, std::string_view) { return fail(std::string(kNotFound)); }
Status stop_active(db::Connection&) { return {}; }
Result<std::optional<ActiveGiveawayView>> get_active_view(db::Connection&) { return std::nullopt; }
Result<DrawOutcome> draw_open_run(db::Connection&) { return fail(std::string(kNoOpenGiveaway)); }
Result<std::vector<GiveawayWinner>> draw_winners(db::Connection&) { return fail(std::string(kNoOpenGiveaway)); }
Result<std::string> format_announce(db::Connection&, std::string_view, const std::vector<GiveawayWinner>&) {
  return fail("Query returned no rows");
}
Result<std::string> format_announce(db::Connection&, const std::vector<GiveawayWinner>&) {
  return fail("Query returned no rows");
}
Result<std::vector<GiveawayRunHistory>> list_winner_history(db::Connection&, std::int64_t) {
  return std::vector<GiveawayRunHistory>{};
}
std::vector<std::string> winner_mentions(const std::vector<GiveawayWinner>& winners) {
  std::vector<std::string> out;
  for (const auto& w : winners) out.push_back("@" + w.login);
  return out;
}
std::uint64_t secure_uniform(std::uint64_t bound) {
  std::uint64_t x = 0;
  secure_random_bytes(&x, sizeof x);
  return x % bound;
}
ChatOutcome handle_chat(const app::App&, const twitch::irc::IncomingChat&) { return {}; }

}  // namespace wavelark::giveaway
