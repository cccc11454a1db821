// Stand-ins for the request builders of the HTTPS client contract until the networking module provides
// them; weak, so the real definitions win as soon as they are linked in.
#include <cstdio>

#include "net/http_client.hpp"

namespace wavelark::net {

__attribute__((weak)) std::string form_encode(const Fields& fields) {
  std::string out;
  auto encode = [&out](std::string_view s) {
    for (unsigned char c : s) {
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
          c == '_' || c == '*') {
        out.push_back(static_cast<char>(c));
      } else if (c == ' ') {
        out.push_back('+');
      } else {
        char buf[4];
        std::snprintf(buf, sizeof buf, "%%%02X", c);
        out += buf;
      }
    }
  };
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) out.push_back('&');
    encode(fields[i].first);
    out.push_back('=');
    encode(fields[i].second);
  }
  return out;
}

__attribute__((weak)) HttpRequest HttpRequest::post_form(std::string url, const Fields& form) {
  HttpRequest r;
  r.method = "POST";
  r.url = std::move(url);
  r.body = form_encode(form);
  r.content_type = "application/x-www-form-urlencoded";
  return r;
}

__attribute__((weak)) HttpRequest HttpRequest::post_json(std::string url, std::string json_body) {
  HttpRequest r;
  r.method = "POST";
  r.url = std::move(url);
  r.body = std::move(json_body);
  r.content_type = "application/json";
  return r;
}

}  // namespace wavelark::net
