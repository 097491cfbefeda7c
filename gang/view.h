// What the operator sees while the gang runs. On a terminal: one row per
// port, redrawn in place. Elsewhere (a CI log, a file): one plain line per
// phase change and per result, in the order they happen, never a redraw.
#pragma once
#include <string>
#include <vector>

#include "gang/port_run.h"

namespace gang {

// The progress bar's cells.
constexpr int BAR_CELLS = 20;

// The header and one row per port, each at most width columns; when the
// ports do not fit in height rows, the last row says how many more there
// are and how they stand.
std::vector<std::string> live_rows(const std::vector<PortRun>& runs, double now_ms, int width, int height);

// What to write to a terminal to replace the rows drawn_before rows of the
// last drawing with these: the cursor goes back up, each row is rewritten
// and cleared to its end, and rows left over from a longer drawing are
// cleared. The cursor ends below the last row.
std::string redraw(const std::vector<std::string>& rows, int drawn_before);

// The phase a run is in as the view names it: "starting" before its report
// says, the report's phase while it runs, "done" or "failed" at the end.
std::string phase_label(const PortRun& run);

// A plain line for a run's new phase, and one for its result. Each begins
// with the time on the run's own clock (its report's; in virtual time that
// is the machine's), or the gang's time since the run started when the
// report has said nothing.
std::string phase_line(const PortRun& run);
std::string result_line(const PortRun& run);

// "m:ss" (or "h:mm:ss") of a time in milliseconds.
std::string clock_text(double ms);

} // namespace gang
