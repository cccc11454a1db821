/*
 * Points the home and XDG variables at a new folder under /tmp and puts the old values back at the
 * end. The environment belongs to the whole process, so the object must exist before code that
 * looks up these paths runs.
 */
#pragma once
// A fresh, empty XDG data/config folder and HOME for one test; removed afterwards.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace wavelark::test_support {

class TempHome {
 public:
  TempHome() {
    // mkdtemp writes the final name into this array, so it cannot be a string literal.
    char pattern[] = "/tmp/wavelark-test-XXXXXX";
    root_ = ::mkdtemp(pattern);
    save("XDG_DATA_HOME", root_ / "data");
    save("XDG_CONFIG_HOME", root_ / "config");
    save("HOME", root_ / "home");
    std::filesystem::create_directories(root_ / "home");
  }
  ~TempHome() {
    for (auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
    // With an error code the removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path data_dir() const { return root_ / "data" / "Wavelark"; }
  std::filesystem::path home() const { return root_ / "home"; }

  static std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  void save(const std::string& name, const std::filesystem::path& value) {
    // Copied before setenv, which may invalidate the pointer. None marks a variable that was
    // unset, as opposed to empty.
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  std::filesystem::path root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace wavelark::test_support
