#pragma once
// The core as set-up builds it, with an overlay hub and no background tasks: the engine's steps are driven by
// the test itself. Captured chat lines stand in for chat.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/storage.hpp"
#include "media/media_dir.hpp"
#include "overlay/overlay_hub.hpp"
#include "support/core_fixture.hpp"
#include "twitch/irc/parser.hpp"

namespace wavelark::test_support {

// The core with an overlay hub on the media folder, as set-up makes it.
struct EngineFixture : CoreFixture {
  EngineFixture()
      : CoreFixture([] { return std::make_shared<overlay::OverlayHub>(media::media_dir(), std::uint16_t{1919}); }) {}
};

// The captured chat lines of one sample file, without comments.
inline std::vector<std::string> sample_lines(const std::string& file) {
  std::ifstream in(std::string(WAVELARK_TESTDATA_DIR) + "/twitch/" + file, std::ios::binary);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] != '#') out.push_back(line);
  }
  return out;
}

// The first captured PRIVMSG that `pick` accepts, parsed for its own channel.
inline twitch::irc::IncomingChat sample_chat(const std::function<bool(const twitch::irc::IncomingChat&)>& pick) {
  for (const auto& line : sample_lines("irc-privmsg.txt")) {
    const auto hash = line.find(" PRIVMSG #");
    if (hash == std::string::npos) continue;
    const auto channel = line.substr(hash + 10, line.find(' ', hash + 10) - hash - 10);
    if (auto msg = twitch::irc::parse_privmsg(line, channel); msg && pick(*msg)) return *msg;
  }
  ADD_FAILURE() << "no captured PRIVMSG fits";
  return {};
}

}  // namespace wavelark::test_support
