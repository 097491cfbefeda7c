// Starting one orv: its own session (so the operator's keys and the
// terminal's signals reach the gang alone), standard input from /dev/null,
// its output to files, default signals and an empty mask, nothing else open.
#pragma once
#include <string>
#include <sys/types.h>
#include <vector>

namespace gang {

struct Start {
    std::vector<std::string> argv;        // argv[0] is the program's path
    std::vector<std::string> environment; // the whole environment, "NAME=value"
    std::string out_path, err_path;       // created afresh
    std::string dir;                      // where it runs; empty: here
};

// The child's pid, or -1 with the reason.
pid_t start_process(const Start& s, std::string& error);

// An environment entry that belongs to one run alone: its lines, its trace, its report.
bool is_run_setting(const std::string& entry);

// The gang's own environment without the settings that belong to each run
// alone (its lines, its trace, its report), with extra entries added.
std::vector<std::string> run_environment(const std::vector<std::string>& extra);

// Where orv is: beside this program when it is there, else found on PATH.
std::string orv_program();

// The whole of a file (what a run wrote, a results file); empty when it
// cannot be read.
std::string file_text(const std::string& path);

} // namespace gang
