/*
 * Sends one HTTP request by running the curl program and returns status, headers and body as plain
 * values. Each call makes its own temporary folder, has curl write its results there, waits for it
 * to end, reads the files back and deletes the folder. Calls share no state, and each one blocks
 * until curl is done or its limit of 30 seconds has passed.
 */
#pragma once
// Requests to the local server through the curl program, as a user or a script would send them.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace wavelark::test_support {

struct CurlAnswer {
  int status = 0;
  std::string headers;  // the raw header block
  std::string body;

  // The comparison is case-sensitive and the line must end where the given text ends, so the value
  // has to be given in full.
  bool has_header(const std::string& line) const { return headers.find(line + "\r\n") != std::string::npos; }
};

// A file that doesn't exist gives an empty string, as when curl got no answer to write down.
inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// One request; headers as "Name: value" lines passed to curl as they are.
inline CurlAnswer curl(std::uint16_t port, const std::string& method, const std::string& path,
                       const std::vector<std::string>& headers = {},
                       const std::optional<std::string>& body = std::nullopt) {
  char dir_pattern[] = "/tmp/wavelark-curl-XXXXXX";
  const std::filesystem::path dir = ::mkdtemp(dir_pattern);
  std::vector<std::string> args = {"curl",       "-sS",
                                   "--max-time", "30",
                                   "-X",         method,
                                   "-o",         (dir / "body").string(),
                                   "-D",         (dir / "headers").string(),
                                   "-w",         "%{http_code}"};
  for (const auto& h : headers) args.insert(args.end(), {"-H", h});
  if (body) {
    // The stream is a temporary, closed at the end of this statement, so the body is on disk
    // before curl starts.
    std::ofstream(dir / "request", std::ios::binary) << *body;
    args.insert(args.end(), {"--data-binary", "@" + (dir / "request").string()});
  }
  args.push_back("http://127.0.0.1:" + std::to_string(port) + path);

  std::vector<char*> argv;
  // These pointers lead into the strings of args, which must not change until the spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, (dir / "code").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "curl", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("curl could not be started");
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);

  CurlAnswer a;
  const auto code = slurp(dir / "code");
  a.status = code.empty() ? 0 : std::atoi(code.c_str());
  a.headers = slurp(dir / "headers");
  a.body = slurp(dir / "body");
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return a;
}

}  // namespace wavelark::test_support
