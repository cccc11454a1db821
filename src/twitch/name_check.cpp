#include "twitch/name_check.hpp"

#include <fmt/format.h>

#include "common/text.hpp"
#include <nlohmann/json.hpp>

#include "db/json_read.hpp"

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

}  // namespace

std::string to_json(const NameCheckResult& r) {
  nlohmann::ordered_json j;
  j["ok"] = r.ok;
  j["status"] = r.status;
  j["message"] = r.message;
  j["suggested"] = r.suggested ? nlohmann::ordered_json(*r.suggested) : nlohmann::ordered_json(nullptr);
  return db::json_read::compact(j);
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
  auto request = net::HttpRequest::post_json(ctx.endpoints.gql_url, db::json_read::compact(body));
  request.header("Client-ID", ctx.gql_client_id);
  auto response = co_await ctx.http->send(std::move(request));
  if (!response) co_return fail(response.error());
  if (!response->ok())
    co_return NameCheckResult{true, "unknown",
                              "Couldn’t reach Twitch to check. You can continue — if the name is taken when you "
                              "Create, pick another.",
                              candidate + "_bot"};
  nlohmann::json answer;
  try {
    answer = nlohmann::json::parse(response->body);
  } catch (const nlohmann::json::exception& e) {
    co_return fail(e.what());
  }

  static const nlohmann::json::json_pointer user_at("/data/user");
  const nlohmann::json* user = nullptr;
  if (answer.contains(user_at)) user = &answer.at(user_at);
  if (!user || user->is_null())
    co_return NameCheckResult{
        true, "available", fmt::format("No Twitch account uses “{}” — good unique choice for your app name.", candidate),
        std::nullopt};

  std::string shown = candidate;
  if (user->is_object())
    if (auto dn = user->find("displayName"); dn != user->end() && dn->is_string()) shown = dn->get<std::string>();
  co_return NameCheckResult{true, "taken",
                            fmt::format("“{}” is already a Twitch username. App names are separate, but for "
                                        "uniqueness try adding your channel name.",
                                        shown),
                            candidate + "_bot"};
}

}  // namespace wavelark::twitch::auth
