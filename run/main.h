#pragma once

// The whole run: arguments are the switches only (no program name).
int orv_main(int argc, char** argv);

// Puts every global record of the program back to its load-time value, as
// loading the program afresh would. The simulated PC calls it before a run.
void program_load_state(void);

// The Ctrl-Break handler of the run: empties the key buffer and lets the
// program go on.
int ignore_break(void);
