// The process entry: runs the application under the crash guard; a failure that ends it ends the process
// with status 1.
#include "main/startup.hpp"

int main() {
  return wavelark::main::run_guarded([] { wavelark::main::run(); });
}
