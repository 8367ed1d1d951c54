#include "base/process_signals.h"
#include "cli/execute.h"
#include "cli/global_state.h"

extern char** environ;

int main(int argc, char** argv) {
  // Before any thread starts, so that only the signal thread ever receives the signals.
  vexa::base::block_process_signals();
  auto state = vexa::cli::make_global_state(argc, argv, environ);
  vexa::cli::execute_with_global_state(*state);
}
