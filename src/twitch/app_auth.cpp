/*
 * Builds the shared context once under a mutex and hands each caller a copy of the kept result.
 */
#include "twitch/app_auth.hpp"

#include <mutex>
#include <optional>

#include "twitch/endpoints.hpp"

namespace wavelark::twitch {

Result<AuthContext> app_auth_context() {
  static std::mutex mu;
  // Empty until the first call; a failure is kept too, so later calls repeat it without rereading
  // the environment.
  static std::optional<Result<AuthContext>> built;
  std::lock_guard lock(mu);
  if (!built) {
    auto endpoints = Endpoints::from_env();
    if (!endpoints) {
      built = fail(endpoints.error());
    } else {
      AuthContext ctx;
      ctx.http = net::make_https_client();
      ctx.secrets = platform::make_libsecret_store();
      const auto& e = *endpoints;
      ctx.urls = AuthUrls{e.oauth_url, e.helix_url, e.gql_url};
      built = std::move(ctx);
    }
  }
  return *built;
}

}  // namespace wavelark::twitch
