// The process entry: runs the application under the crash guard; a failure that ends it ends the process
// with status 1.
#include "app/startup.hpp"

int main() { return wavelark::app::run_guarded([] { wavelark::app::run(); }); }
