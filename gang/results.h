// What the gang leaves when it ends: the summary table on standard output,
// and on request a JUnit file (one test case per port) and a JSON file. A
// station's JSON files can be gathered into one table (--gather).
#pragma once
#include <string>
#include <vector>

#include "gang/port_run.h"

namespace gang {

struct ResultRow {
    std::string station; // the machine the port hangs on
    std::string port;
    bool ok = false;
    bool stopped = false;
    int exit_code = -1;
    double seconds = 0;      // on the run's own clock (its report's), else the wall's
    double wall_seconds = 0; // the orv process's, start to end
    std::string status, sentence;
    std::string last_phase;
    double cpu_ms = 0;
    long max_rss_kb = 0;
    std::string output; // orv's standard output and error, for JUnit only
};

std::vector<ResultRow> result_rows(const std::vector<PortRun>& runs, const std::string& station);

// Port, result, exit code, time and, for each failure, its sentence; a
// station column when with_station; the count of good ports last.
std::string summary_table(const std::vector<ResultRow>& rows, bool with_station);

std::string junit_xml(const std::vector<ResultRow>& rows, const std::string& suite, double seconds);
// gang_cpu_ms and gang_max_rss_kb: the gang's own process, its runs not counted.
std::string results_json(const std::vector<ResultRow>& rows, const std::string& station, double seconds,
                         double gang_cpu_ms = 0, long gang_max_rss_kb = 0);

// The rows of a file that results_json wrote; false with the reason.
bool read_results_json(const std::string& text, std::vector<ResultRow>& rows, std::string& error);

// Text with what XML cannot carry taken out and the five special
// characters written as references.
std::string xml_text(const std::string& text);

} // namespace gang
