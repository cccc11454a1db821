// The process entry: runs the application under a guard that records any fatal failure.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <string>

#include "app/startup.hpp"

namespace {

// The crash record goes next to the data folder's other files without creating the folder: when it is
// missing there is nowhere meaningful to put it.
void record_crash(const std::string& message) {
  const std::string line = "Wavelark panic: " + message + "\n";
  {
    std::ofstream out(wavelark::app::data_dir_path() / "crash.log", std::ios::binary | std::ios::trunc);
    if (out) out << line;
  }
  std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace

int main() {
  try {
    wavelark::app::run();
  } catch (const std::exception& e) {
    record_crash(e.what());
  } catch (...) {
    record_crash("unknown failure");
  }
  return 0;
}
