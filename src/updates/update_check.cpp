/*
 * Fetches a version feed over https, compares its version with the running one and reports whether
 * an update is available and whether the user has dismissed it. The feed address comes from the
 * environment or a built-in default. The fetch follows redirects itself, resolving and checking
 * each new address before asking again, then reads the JSON answer. Dismissing stores the version
 * in the same bare form that the next check compares against, which is what lets the two match.
 */
#include "updates/update_check.hpp"

#include <algorithm>

#include "core/stored_settings.hpp"

#include <chrono>
#include <cstdlib>
#include <vector>

#include "common/json/json_read.hpp"
#include "common/text.hpp"
#include "net/url.hpp"

namespace wavelark::updates {

namespace {

// Trimmed, then every leading lower-case "v" removed.
std::string bare_version(std::string_view text) {
  // The trimmed text needs a name of its own, because the view below points into it.
  const std::string trimmed = text::trim(text);
  std::string_view v = trimmed;
  while (!v.empty() && v.front() == 'v') v.remove_prefix(1);
  return std::string(v);
}

bool blank(const std::optional<std::string>& s) { return !s || text::is_blank(*s); }

bool is_web_address(std::string_view url) {
  auto lower = text::ascii_lower(url.substr(0, 8));
  return lower.starts_with("https://") || lower.starts_with("http://");
}

// Any status not listed here ends the redirect loop in fetch_latest and is judged there.
bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The first header of that name wins. A missing one gives an empty text, which redirect_target
// reports as a redirect without an address.
std::string header_value(const net::HttpResponse& response, std::string_view name) {
  for (const auto& [k, v] : response.headers)
    if (text::iequals_ascii(k, name)) return text::trim(v);
  return {};
}

// A path with its "." and ".." segments resolved, as a browser would before asking ("/a/b/../c" is "/a/c").
std::string without_dot_segments(std::string_view path) {
  std::vector<std::string_view> kept;
  // Starts behind the leading "/", which the path must have. The loop also runs when start equals
  // the size, so the "/" at the end of "/a/" yields an empty last segment and is kept.
  std::size_t start = 1;
  bool ends_in_folder = false;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view segment = path.substr(start, end - start);
    ends_in_folder = segment == "." || segment == "..";
    if (segment == "..") {
      // A ".." at the root has nothing to remove and is ignored, so "/../x" becomes "/x".
      if (!kept.empty()) kept.pop_back();
    } else if (segment != ".") {
      kept.push_back(segment);
    }
    start = end + 1;
  }
  std::string out;
  for (auto segment : kept) out += "/" + std::string(segment);
  // A path ending in a dot segment names a folder: "/a/b/.." leaves "a" and becomes "/a/".
  if (ends_in_folder || out.empty()) out += "/";
  return out;
}

// Where a redirect's Location leads from `from`: an absolute address, one without a scheme ("//host/x"),
// a path from the root or a path beside the current one. Only https:// addresses are followed.
Result<std::string> redirect_target(const std::string& from, const std::string& location) {
  constexpr std::string_view kNotHttps =
      "Could not check for updates: the update server sent us on to an address that is not https://.";
  if (location.empty())
    return fail("Could not check for updates: the update server sent a redirect without an address.");
  auto base = net::parse_secure_url(from);
  if (!base) return fail("Could not check for updates: " + base.error());
  std::string next;
  if (location.find("://") != std::string::npos && location.find("://") < location.find_first_of("/?#")) {
    next = location;
  } else if (location.starts_with("//")) {
    next = "https:" + location;
  } else {
    const std::string path = base->target.substr(0, base->target.find('?'));
    std::string target;
    if (location.starts_with("/"))
      target = location;
    else if (location.starts_with("?"))
      target = path + location;
    else
      target = path.substr(0, path.rfind('/') + 1) + location;
    // Only the path is cleaned of dot segments; the query and fragment are put back untouched.
    // From "/feeds/v1.json", the Location "../new.json?x=../y" becomes "/feeds/../new.json?x=../y"
    // and then "/new.json?x=../y".
    const std::size_t query = std::min(target.find_first_of("?#"), target.size());
    next = "https://" + base->authority() + without_dot_segments(target.substr(0, query)) + target.substr(query);
  }
  auto parsed = net::parse_secure_url(next);
  if (!parsed || parsed->scheme != "https") return fail(std::string(kNotHttps));
  return next;
}

}  // namespace

// The feed document; other keys are ignored.
struct RemoteVersion {
  std::string version;
  std::optional<std::string> download_url;
  std::optional<std::string> notes;
};

namespace jr = json_read;

const jr::Schema<RemoteVersion>& json_schema(std::type_identity<RemoteVersion>) {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid. The std::type_identity argument only selects the overload.
  static const jr::Schema<RemoteVersion> s{
      "RemoteVersion",
      RemoteVersion{},
      {jr::field<&RemoteVersion::version>("version"), jr::field<&RemoteVersion::download_url>("downloadUrl"),
       jr::field<&RemoteVersion::notes>("notes")}};
  return s;
}

const jr::Schema<UpdateCheck>& json_schema(std::type_identity<UpdateCheck>) {
  static const jr::Schema<UpdateCheck> s{
      "UpdateCheck",
      UpdateCheck{},
      {jr::field<&UpdateCheck::current_version>("currentVersion"),
       jr::field<&UpdateCheck::latest_version>("latestVersion"),
       jr::field<&UpdateCheck::update_available>("updateAvailable"), jr::field<&UpdateCheck::dismissed>("dismissed"),
       jr::field<&UpdateCheck::download_url>("downloadUrl"), jr::field<&UpdateCheck::notes>("notes")}};
  return s;
}

Result<std::string> feed_url() {
  const char* env = std::getenv("WAVELARK_UPDATE_FEED_URL");
  // An unset variable and an empty one both mean the built-in address. A set but unusable one is
  // an error, so a mistyped override does not quietly fall back to the default feed.
  if (!env || !*env) return std::string(kUpdateFeedUrl);
  auto url = net::parse_secure_url(env);
  if (!url || url->scheme != "https") return fail("WAVELARK_UPDATE_FEED_URL must be an https:// address");
  return std::string(env);
}

std::string to_json(const UpdateCheck& c) { return jr::write_compact(c); }

// Reads up to three pieces split at dots, each as far as its leading digits go. "1.10.2-beta.3"
// gives 1, 10, 2 and "2" gives 2, 0, 0; a piece without leading digits, or too large for 64 bits,
// counts as 0.
Version parse_version(std::string_view text) {
  Version v{0, 0, 0};
  for (std::size_t i = 0; i < 3; ++i) {
    auto dot = text.find('.');
    std::string_view piece = text.substr(0, dot);
    std::uint64_t n = 0;
    bool overflow = false;
    for (char c : piece) {
      if (c < '0' || c > '9') break;
      auto d = static_cast<std::uint64_t>(c - '0');
      if (n > (UINT64_MAX - d) / 10) {
        overflow = true;
        break;
      }
      n = n * 10 + d;
    }
    v[i] = overflow ? 0 : n;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return v;
}

// The texts are taken by value because the coroutine outlives the call expression that starts it.
// `http` is only a reference, so the client must live until the coroutine has finished.
boost::asio::awaitable<Result<UpdateCheck>> fetch_latest(net::HttpClient& http, std::string url,
                                                         std::string current_version, std::string dismissed_version) {
  auto now_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  // Feeds move (a new host, a release-asset address): a few https redirects are followed, the way a browser
  // would. The fresh query value goes only to the address we chose; a redirect's address is taken as given.
  constexpr int kMaxRedirects = 5;
  // A placeholder that the first send replaces; it is declared outside the loop so that the final
  // answer can be read after the break.
  Result<net::HttpResponse> response = fail("not asked");
  for (int redirects = 0;; ++redirects) {
    auto request = net::HttpRequest::get(url);
    if (redirects == 0) request.query.emplace_back("t", std::to_string(now_ms));
    request.header("Cache-Control", "no-cache").header("Pragma", "no-cache");
    request.connect_timeout = std::chrono::seconds(10);
    request.total_timeout = std::chrono::seconds(20);
    response = co_await http.send(std::move(request));
    if (!response) co_return fail("Could not check for updates: " + response.error());
    if (!is_redirect(response->status)) break;
    // The counter starts at 0, so up to six requests are sent: the first and five redirected ones.
    // A redirect in answer to the sixth ends the check.
    if (redirects == kMaxRedirects)
      co_return fail("Could not check for updates: the update server redirected more than five times.");
    // A relative Location is resolved against the address just asked, so `url` is replaced only
    // after this call.
    auto next = redirect_target(url, header_value(*response, "Location"));
    if (!next) co_return fail(next.error());
    url = std::move(*next);
  }
  if (response->status >= 400 && response->status <= 599)
    co_return fail("Update check failed: HTTP " + std::to_string(response->status) + " " + response->reason);
  if (!response->ok())
    co_return fail("Could not check for updates: unexpected HTTP " + std::to_string(response->status));
  auto feed = jr::read_text<RemoteVersion>(response->body);
  if (!feed) co_return fail("Invalid version file: " + feed.error());

  UpdateCheck check;
  check.current_version = current_version;
  // The "v" has to go before the comparison: parse_version would read "v2.1.0" as 0, 1, 0.
  check.latest_version = bare_version(feed->version);
  if (check.latest_version.empty()) co_return fail("Update server returned an empty version.");
  // Suffixes play no part: "1.2.0-beta" and "1.2.0" parse alike, so neither is an update for the
  // other.
  check.update_available = parse_version(check.latest_version) > parse_version(current_version);
  // The dismissed version is matched as text, so dismissing "2.1.0" hides that one alone and a
  // later "2.2.0" is announced again.
  check.dismissed = check.update_available && text::trim(dismissed_version) == check.latest_version;
  // Only a web address may reach the "Download" button; anything else falls back to our downloads page.
  check.download_url = !blank(feed->download_url) && is_web_address(text::trim(*feed->download_url))
                           ? *feed->download_url
                           : std::string(kDownloadsPageUrl);
  if (!blank(feed->notes)) check.notes = feed->notes;
  co_return check;
}

Status dismiss(db::Connection& db, std::string_view version) {
  // Reduced the same way as the feed's version, so dismissing "v2.1.0" stores "2.1.0". A text of
  // only blanks or "v"s is refused, and the stored setting stays as it was.
  auto v = bare_version(version);
  if (v.empty()) return fail("Missing version to dismiss.");
  return core::write(db, core::settings::update_dismissed_version, v);
}

}  // namespace wavelark::updates
