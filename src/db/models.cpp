#include "db/models.hpp"

#include "common/json/json_read.hpp"

namespace wavelark::models {

namespace jr = json_read;
using jr::defaulted;
using jr::field;

const jr::Schema<ChatCommand>& json_schema(std::type_identity<ChatCommand>) {
  static const jr::Schema<ChatCommand> s{
      "ChatCommand",
      ChatCommand{},
      {field<&ChatCommand::id>("id"), field<&ChatCommand::name>("name"), field<&ChatCommand::aliases>("aliases"),
       field<&ChatCommand::response>("response"), field<&ChatCommand::enabled>("enabled"),
       field<&ChatCommand::permission>("permission"), field<&ChatCommand::global_cooldown>("globalCooldown"),
       field<&ChatCommand::user_cooldown>("userCooldown"),
       // The array form may stop before the clip (eight values).
       field<&ChatCommand::media_id>("mediaId", defaulted)}};
  return s;
}

const jr::Schema<ChatTimer>& json_schema(std::type_identity<ChatTimer>) {
  static const jr::Schema<ChatTimer> s{
      "ChatTimer",
      ChatTimer{},
      {field<&ChatTimer::id>("id"), field<&ChatTimer::name>("name"), field<&ChatTimer::message>("message"),
       field<&ChatTimer::interval_mins>("intervalMins"), field<&ChatTimer::min_chat_lines>("minChatLines"),
       field<&ChatTimer::enabled>("enabled"), field<&ChatTimer::live_only>("liveOnly")}};
  return s;
}

const jr::Schema<Giveaway>& json_schema(std::type_identity<Giveaway>) {
  static const jr::Schema<Giveaway> s{
      "Giveaway",
      Giveaway{},
      {field<&Giveaway::id>("id"), field<&Giveaway::title>("title"), field<&Giveaway::prize>("prize"),
       field<&Giveaway::entry_command>("entryCommand"), field<&Giveaway::draw_command>("drawCommand"),
       field<&Giveaway::duration_mins>("durationMins"), field<&Giveaway::winner_count>("winnerCount"),
       field<&Giveaway::eligibility>("eligibility"), field<&Giveaway::exclude_mods>("excludeMods"),
       field<&Giveaway::confirm_entry>("confirmEntry"), field<&Giveaway::announce_template>("announceTemplate"),
       field<&Giveaway::enabled>("enabled")}};
  return s;
}

const jr::Schema<Automation>& json_schema(std::type_identity<Automation>) {
  static const jr::Schema<Automation> s{
      "Automation",
      Automation{},
      {field<&Automation::id>("id"), field<&Automation::name>("name"), field<&Automation::trigger_type>("triggerType"),
       field<&Automation::action_type>("actionType"), field<&Automation::action_payload>("actionPayload"),
       field<&Automation::enabled>("enabled"), field<&Automation::cooldown_secs>("cooldownSecs")}};
  return s;
}

const jr::Schema<CustomVariable>& json_schema(std::type_identity<CustomVariable>) {
  static const jr::Schema<CustomVariable> s{
      "CustomVariable",
      CustomVariable{},
      {field<&CustomVariable::id>("id"), field<&CustomVariable::name>("name"), field<&CustomVariable::value>("value")}};
  return s;
}

const jr::Schema<MediaClip>& json_schema(std::type_identity<MediaClip>) {
  static const jr::Schema<MediaClip> s{
      "MediaClip",
      MediaClip{},
      {field<&MediaClip::id>("id"), field<&MediaClip::name>("name"), field<&MediaClip::media_type>("mediaType"),
       field<&MediaClip::file_name>("fileName"), field<&MediaClip::duration_ms>("durationMs"),
       field<&MediaClip::volume>("volume"), field<&MediaClip::overlay_x>("overlayX", defaulted),
       field<&MediaClip::overlay_y>("overlayY", defaulted), field<&MediaClip::overlay_w>("overlayW", defaulted),
       field<&MediaClip::overlay_h>("overlayH", defaulted), field<&MediaClip::always_show>("alwaysShow", defaulted),
       field<&MediaClip::chroma_key>("chromaKey", defaulted),
       field<&MediaClip::chroma_tolerance>("chromaTolerance", defaulted)}};
  return s;
}

const jr::Schema<GiveawayWinner>& json_schema(std::type_identity<GiveawayWinner>) {
  static const jr::Schema<GiveawayWinner> s{
      "GiveawayWinner",
      GiveawayWinner{},
      {field<&GiveawayWinner::user_id>("userId"), field<&GiveawayWinner::login>("login")}};
  return s;
}

template <class R>
Result<R> from_json(const nlohmann::json& value) {
  return jr::read<R>(value);
}
template <class R>
Result<R> from_json_text(std::string_view text) {
  return jr::read_text<R>(text);
}
template <class R>
Result<std::vector<R>> list_from_json(const nlohmann::json& value) {
  return jr::read<std::vector<R>>(value);
}
template <class R>
Result<std::vector<R>> list_from_json_text(std::string_view text) {
  return jr::read_text<std::vector<R>>(text);
}

#define WAVELARK_RECORD(R)                                                            \
  template Result<R> from_json<R>(const nlohmann::json&);                             \
  template Result<R> from_json_text<R>(std::string_view);                             \
  template Result<std::vector<R>> list_from_json<R>(const nlohmann::json&);           \
  template Result<std::vector<R>> list_from_json_text<R>(std::string_view);           \
  std::string to_json(const R& r) { return jr::write_compact(r); }                    \
  std::string to_json(const std::vector<R>& list) { return jr::write_compact(list); } \
  nlohmann::ordered_json to_json_value(const R& r) { return jr::write_value(r); }

WAVELARK_RECORD(ChatCommand)
WAVELARK_RECORD(ChatTimer)
WAVELARK_RECORD(Giveaway)
WAVELARK_RECORD(Automation)
WAVELARK_RECORD(CustomVariable)
WAVELARK_RECORD(MediaClip)
WAVELARK_RECORD(GiveawayWinner)

#undef WAVELARK_RECORD

nlohmann::ordered_json to_json_value(const std::vector<GiveawayWinner>& list) { return jr::write_value(list); }

}  // namespace wavelark::models
