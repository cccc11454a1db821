#include "twitch/name_check.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include "common/text.hpp"

#include "common/json/json_read.hpp"

namespace wavelark::twitch::auth {

namespace asio = boost::asio;

namespace {

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

NameCheckResult unchecked(std::string_view trimmed) {
  std::string stem;
  for (char c : trimmed)
    if (ascii_alnum(c) && stem.size() < 12) stem.push_back(c);
  return {true, "unchecked",
          "Twitch can’t verify this style of app name ahead of time. If Create fails, try a shorter unique name "
          "(letters/numbers) that includes your channel.",
          stem.empty() ? std::string("MyChannelBot") : stem + "Bot"};
}

namespace jr = json_read;

// Reads the lookup's answer with the project's JSON reader, walking only to "/data/user" and skipping
// everything else (iteratively, so no nesting in the answer can exhaust the stack). Nothing: no user there
// (the pointer is missing or its value is null). A user: its displayName when that is a text. A later
// duplicate key wins, as it would for any JSON reader that keeps one value per key.
using GqlUser = std::optional<std::optional<std::string>>;

Result<GqlUser> read_user_value(jr::TextReader& r) {
  const int c = r.peek_ws();
  if (c == 'n') {
    if (auto s = r.skip_value(); !s) return fail(s.error());
    return GqlUser{};
  }
  if (c != '{') {
    if (auto s = r.skip_value(); !s) return fail(s.error());
    return GqlUser{std::optional<std::string>{}};
  }
  r.eat();
  std::optional<std::string> display_name;
  auto walked = r.members([&](const std::string& key) -> Status {
    if (key == "displayName" && r.peek_ws() == '"') {
      r.eat();
      auto text = r.string_body();
      if (!text) return fail(text.error());
      display_name = std::move(*text);
      return {};
    }
    if (key == "displayName") display_name.reset();
    return r.skip_value();
  });
  if (!walked) return fail(walked.error());
  return GqlUser{std::move(display_name)};
}

Result<GqlUser> read_gql_user(std::string_view body) {
  jr::TextReader r(body);
  GqlUser user;
  // Walks the members of the object ahead, handing each value to `on` (which must consume it); any other
  // value is skipped whole.
  auto members = [&r](auto&& on) -> Status {
    if (r.peek_ws() != '{') return r.skip_value();
    r.eat();
    return r.members(on);
  };
  auto read = members([&](const std::string& key) -> Status {
    if (key != "data") return r.skip_value();
    user.reset();
    return members([&](const std::string& inner) -> Status {
      if (inner != "user") return r.skip_value();
      auto u = read_user_value(r);
      if (!u) return fail(u.error());
      user = std::move(*u);
      return {};
    });
  });
  if (!read) return fail(read.error());
  if (auto s = r.finish(); !s) return fail(s.error());
  return user;
}

}  // namespace

std::string to_json(const NameCheckResult& r) {
  nlohmann::ordered_json j;
  j["ok"] = r.ok;
  j["status"] = r.status;
  j["message"] = r.message;
  j["suggested"] = r.suggested ? nlohmann::ordered_json(*r.suggested) : nlohmann::ordered_json(nullptr);
  return json_read::compact(j);
}

std::string app_name_candidate(std::string_view trimmed) {
  std::string out;
  for (char c : trimmed) {
    if (c >= 'A' && c <= 'Z')
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
      out.push_back(c);
    else if (c == ' ' || c == '-')
      out.push_back('_');
  }
  const auto first = out.find_first_not_of('_');
  if (first == std::string::npos) return {};
  return out.substr(first, out.find_last_not_of('_') - first + 1);
}

asio::awaitable<Result<NameCheckResult>> check_app_name_hint(AuthContext ctx, std::string name) {
  const std::string trimmed = text::trim(name);
  if (trimmed.size() < 3 || trimmed.size() > 100)
    co_return NameCheckResult{false, "invalid", "Name must be between 3 and 100 characters.", std::nullopt};

  const std::string candidate = app_name_candidate(trimmed);
  if (candidate.size() < 4 || candidate.size() > 25) co_return unchecked(trimmed);

  // The candidate holds only [a-z0-9_], so it cannot break out of the quoted GQL string.
  nlohmann::ordered_json body;
  body["query"] = fmt::format(R"(query {{ user(login: "{}") {{ id login displayName }} }})", candidate);
  auto request = net::HttpRequest::post_json(ctx.endpoints.gql_url, json_read::compact(body));
  request.header("Client-ID", ctx.gql_client_id);
  auto response = co_await ctx.http->send(std::move(request));
  if (!response) co_return fail(response.error());
  if (!response->ok())
    co_return NameCheckResult{true, "unknown",
                              "Couldn’t reach Twitch to check. You can continue — if the name is taken when you "
                              "Create, pick another.",
                              candidate + "_bot"};
  auto user = read_gql_user(response->body);
  if (!user) co_return fail(user.error());
  if (!*user)
    co_return NameCheckResult{
        true, "available",
        fmt::format("No Twitch account uses “{}” — good unique choice for your app name.", candidate), std::nullopt};

  const std::string shown = (*user)->value_or(candidate);
  co_return NameCheckResult{true, "taken",
                            fmt::format("“{}” is already a Twitch username. App names are separate, but for "
                                        "uniqueness try adding your channel name.",
                                        shown),
                            candidate + "_bot"};
}

}  // namespace wavelark::twitch::auth
