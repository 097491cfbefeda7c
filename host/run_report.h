// The run report (ORV_REPORT=FILE): JSON Lines written as the run goes,
// each line whole and flushed, so that another program can follow it. It
// follows the line through the trace's tap, whether or not a trace file is
// written, and ends with the exit code, the final message and the one
// sentence of the trace analysis. A report that cannot be written is said
// once on standard error; the download goes on as if none was asked for.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace host {

// args: the command line's switches; ports: "COMn" and its ORV_COMn setting.
void report_open(const std::string& path, const std::vector<std::string>& args,
                 const std::vector<std::pair<std::string, std::string>>& ports);
bool report_active();
// The last line. status: the final message as printed; the leading blanks
// go. A second call does nothing.
void report_end(int exit_code, const std::string& status, uint64_t t_ns);
// The final message of a run, from what it wrote to standard output.
std::string final_message(const std::string& output, int exit_code);
// The sentence the analysis of this run gives (for tests and the end line).
std::string report_sentence();

} // namespace host
