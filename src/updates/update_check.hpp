#pragma once
// Whether a newer Wavelark exists: the update feed (a small JSON document over HTTPS) against our own
// version, and the one version the user chose to silence.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "db/connection.hpp"
#include "net/http_client.hpp"

namespace wavelark::updates {

// Where the feed and the installers are published.
inline constexpr std::string_view kUpdateFeedUrl = "https://wavelark.app/updates/latest.json";
inline constexpr std::string_view kDownloadsPageUrl = "https://wavelark.app/download";

// The feed's address: WAVELARK_UPDATE_FEED_URL when set and not empty (it must be https://), else the
// built-in one.
Result<std::string> feed_url();

struct UpdateCheck {
  std::string current_version;
  std::string latest_version;
  bool update_available = false;
  bool dismissed = false;
  std::string download_url;
  std::optional<std::string> notes;
};
std::string to_json(const UpdateCheck& check);

using Version = std::array<std::uint64_t, 3>;
// "1.2.3": the leading digits of the first three dot-separated pieces; missing or unreadable ones are 0.
Version parse_version(std::string_view text);

// Asks the feed (fresh query value, no-cache headers, time-limited, following up to five redirects to
// https:// addresses) and compares with `current_version`.
// `dismissed_version` is the stored setting (empty when none).
boost::asio::awaitable<Result<UpdateCheck>> fetch_latest(net::HttpClient& http, std::string url,
                                                         std::string current_version, std::string dismissed_version);

// Stores the version (trimmed, leading "v"s removed) as update_dismissed_version.
Status dismiss(db::Connection& db, std::string_view version);

}  // namespace wavelark::updates
