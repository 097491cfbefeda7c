#pragma once
#include "base/program.h"
#include "base/status.h"

// The one status of the run.
extern Status run_status;

// Puts every global record of the program back to its load-time value, as
// loading the program afresh would. The simulated PC calls it before a run.
void program_load_state(void);

// The Ctrl-Break handler of the run: empties the key buffer and lets the
// program go on.
int ignore_break(void);
