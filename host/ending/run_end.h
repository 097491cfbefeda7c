// How a run ends, whichever way out it takes (its own end, Ctrl-Break, a
// setting refused, a lost line, a signal): the trace's end mark on each
// wired port, the report's end line, and after a failed download the
// analysis's sentence on standard error. Written once.
#pragma once
#include <string>

namespace host {

// The trace file the run writes ("": none), for the advice after a failure.
void run_end_trace_file(const std::string& path);
// exit_code: the process's exit status (128 + N for signal N). status: the
// final message as the operator saw it. why: how the run ended where the
// exit code alone does not say it ("ended by SIGTERM", "line COM2 ... lost:
// ..."), or "".
// The trace's end mark is written at once, or, with teardown_follows, by
// run_end_close_trace once the lines are closed, so that it is the trace's
// last line.
void run_end(int exit_code, const std::string& status, const std::string& why, bool teardown_follows = false);
// The end mark still to be written, then the trace closed.
void run_end_close_trace();

} // namespace host
