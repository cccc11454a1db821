// The process entry: runs the application under the crash guard; the process always ends with status 0.
#include "main/startup.hpp"

int main() { return wavelark::main::run_guarded([] { wavelark::main::run(); }); }
