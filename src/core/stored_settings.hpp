#pragma once
// Every row of the settings table the program reads, once, with its type and its value when the row is
// missing. Read and write them through these, never by a key spelled out elsewhere.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "core/control_hub.hpp"
#include "db/connection.hpp"

namespace wavelark::core {

template <class T>
struct Setting {
  std::string_view key;
  T missing;  // the value of a missing row (and, for flags and ports, of one that does not parse)
};
using TextSetting = Setting<std::string_view>;
using FlagSetting = Setting<bool>;  // stored "1" or "0"
using PortSetting = Setting<std::uint16_t>;

namespace settings {
inline constexpr TextSetting client_id{"client_id", ""};
inline constexpr TextSetting channel{"channel", ""};
inline constexpr TextSetting bot_login{"bot_login", ""};
inline constexpr TextSetting bot_user_id{"bot_user_id", ""};
inline constexpr TextSetting account_mode{"account_mode", "streamer"};
inline constexpr TextSetting theme{"theme", ""};
inline constexpr FlagSetting setup_complete{"setup_complete", false};
inline constexpr FlagSetting confirm_giveaway_entry{"confirm_giveaway_entry", true};
inline constexpr FlagSetting timers_live_only{"timers_live_only", false};
inline constexpr FlagSetting control_enabled{"stream_deck_control_enabled", false};
inline constexpr PortSetting control_port{"stream_deck_control_port", 1920};
inline constexpr TextSetting control_token{"stream_deck_token", ""};
inline constexpr PortSetting overlay_port{"overlay_port", 1919};
inline constexpr TextSetting update_dismissed_version{"update_dismissed_version", ""};
inline constexpr TextSetting last_giveaway_draw{"last_giveaway_draw", ""};
}  // namespace settings

// The stored value; the database's error text when the row cannot be read.
Result<std::string> read(db::Connection& db, const TextSetting& setting);
Result<bool> read(db::Connection& db, const FlagSetting& setting);           // "1" on, "0" off, else `missing`
Result<std::uint16_t> read(db::Connection& db, const PortSetting& setting);  // parse_port, else `missing`

// The same where an unreadable row may count as missing (a background step that tries again later).
template <class T>
auto read_or_missing(db::Connection& db, const Setting<T>& setting) {
  auto v = read(db, setting);
  using V = typename decltype(v)::value_type;
  return v ? std::move(*v) : V(setting.missing);
}

Status write(db::Connection& db, const TextSetting& setting, std::string_view value);
Status write(db::Connection& db, const FlagSetting& setting, bool on);
Status write(db::Connection& db, const PortSetting& setting, std::uint16_t port);

// The control API's switch, port and token as stored (an unreadable row counts as missing).
std::shared_ptr<ControlHub> control_hub_from_settings(db::Connection& db);

}  // namespace wavelark::core
