// DOS's side of the console on the simulated PC, for the host and tests.
#pragma once
#include <functional>
#include "base/console.h"

namespace sim {

void console_reset();
bool dos_break_checking();
BreakHandler dos_break_handler();
unsigned dos_break_handler_calls();
// DOS ends the program when no handler is installed or the handler returns
// 0. The host (or the test harness) decides what that means; by default the
// host process exits.
void dos_set_terminate(std::function<void()> terminate);
// Whether standard output is redirected away from the console. Function
// 06h writes to standard output as DOS does: redirected, its bytes go with
// the rest of standard output (through stdout); otherwise to the screen.
void dos_set_stdout_redirected(bool redirected);

} // namespace sim
