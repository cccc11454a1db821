/*
 * Builds POST requests whose content type matches the body, form fields being percent-encoded
 * first.
 */
#include "net/http_client.hpp"
#include "net/url.hpp"

namespace wavelark::net {

std::string form_encode(const Fields& fields) {
  std::string out;
  for (const auto& [k, v] : fields) {
    // Even an empty first pair leaves "=" in out, so later pairs still get their separator:
    // a=1&b=2.
    if (!out.empty()) out.push_back('&');
    out += percent_encode(k);
    out.push_back('=');
    out += percent_encode(v);
  }
  return out;
}

HttpRequest HttpRequest::post_form(std::string url, const Fields& form) {
  HttpRequest r{.method = "POST", .url = std::move(url)};
  r.body = form_encode(form);
  r.content_type = "application/x-www-form-urlencoded";
  return r;
}

HttpRequest HttpRequest::post_json(std::string url, std::string json_body) {
  HttpRequest r{.method = "POST", .url = std::move(url)};
  // Moved in unchecked; the caller must pass valid JSON.
  r.body = std::move(json_body);
  r.content_type = "application/json";
  return r;
}

}  // namespace wavelark::net
