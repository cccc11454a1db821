// The process entry: runs the application under the crash guard; the process always ends with status 0.
#include "app/startup.hpp"

int main() { return wavelark::app::run_guarded([] { wavelark::app::run(); }); }
