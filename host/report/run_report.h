// The run report (ORV_REPORT=FILE): JSON Lines written as the run goes,
// each line whole and in one write, so that another program can follow it. It
// follows the line through the trace's tap, whether or not a trace file is
// written, and ends with the exit code, the final message and the one
// sentence of the trace analysis. A report that cannot be written is said
// once on standard error; the download goes on as if none was asked for.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "diagnosis/analysis.h"

namespace host {

// The run is followed through the trace's tap, with or without a report
// file (the sentence after a failure comes from it). A second call does nothing.
void report_follow();
// The report file, and the run followed. args: the command line's
// switches; ports: "COMn" and its ORV_COMn setting; run_goes_on: false when
// a refused setting ends the run, so that a report that cannot be opened is
// not said to be skipped by a run that goes on.
void report_open(const std::string& path, const std::vector<std::string>& args,
                 const std::vector<std::pair<std::string, std::string>>& ports, bool run_goes_on);
bool report_active();
// The last line. status: the final message as printed; the leading blanks
// go. why: how the run ended where the exit code alone does not say it
// (a signal, a lost line), as in the trace's end mark. Gives the analysis
// of the whole run; a second call writes nothing and gives it again.
diagnosis::Analysis report_end(int exit_code, const std::string& status, const std::string& why, uint64_t t_ns);
// The trace's end mark: "end of run: exit N" or "end of run: exit N (why)".
std::string end_mark(int exit_code, const std::string& why);
// The final message of a run, from what it wrote to standard output.
std::string final_message(const std::string& output, int exit_code);
// The sentence the analysis of this run gives so far (for tests).
std::string report_sentence();

} // namespace host
