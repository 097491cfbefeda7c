// The results files the gang can write when it ends, one row a format: the
// option that names its file, what the file holds (its line in the help),
// and what writes its text. The command line, the help and the gang's end
// all read this table: a new format is a row here and the function that
// writes it.
#pragma once
#include <span>
#include <string>
#include <vector>

#include "gang/results.h"

namespace gang {

// What a results file is written from: the rows, and the gang's own figures.
struct GangEnd {
    const std::vector<ResultRow>& rows;
    const std::string& station;
    double seconds = 0;  // the gang's, from the first run's start to the last run's end
    double cpu_ms = 0;   // the gang's own process, its runs not counted
    long max_rss_kb = 0; // and its peak resident memory
};

struct ResultsFormat {
    const char* option; // the option that names the file ("--json")
    const char* help;   // what the file holds, as the help says it
    std::string (*text)(const GangEnd& end);
};

extern const std::span<const ResultsFormat> RESULTS_FORMATS;

// The row of an option, or nullptr when it names no results format.
const ResultsFormat* results_format(const std::string& option);

} // namespace gang
