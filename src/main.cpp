#include "base/crash_handler.h"
#include "base/process_signals.h"
#include "cli/execute.h"
#include "cli/global_state.h"

extern char** environ;

int main(int argc, char** argv) {
  // Before any thread starts: the signal mask and the crash handlers' alternate stack are the
  // main thread's, and every thread inherits the mask, so only the signal thread receives them.
  vexa::base::install_crash_handlers();
  vexa::base::block_process_signals();
  auto state = vexa::cli::make_global_state(argc, argv, environ);
  vexa::cli::execute_with_global_state(*state);
}
