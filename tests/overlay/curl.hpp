#pragma once
// Runs the real curl against a local server: the answers a browser or OBS would get.
#include <array>
#include <cstdio>
#include <string>

#include "net/raw_http.hpp"

namespace wavelark::test_support {

// `args` go to curl after "-sS -i --path-as-is"; a single-quoted shell word each is the caller's business.
inline RawAnswer curl(const std::string& args) {
  std::string cmd = "curl -sS -i --path-as-is --max-time 60 " + args + " 2>&1";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    std::array<char, 65536> buf{};
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    ::pclose(p);
  }
  return parse_answer(out);
}

}  // namespace wavelark::test_support
