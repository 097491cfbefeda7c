// What the gang leaves when it ends: the summary table on standard output,
// and on request a JUnit file (one test case per port) and a JSON file
// (its form: gang/results.schema.json). A station's JSON files can be
// gathered into one table (--gather).
#pragma once
#include <string>
#include <vector>

#include "gang/port_run.h"
#include "tty/tty_advice.h"

namespace gang {

// What every run of one gang shares: the programs' version and the images
// the downloader carries.
struct RunFacts {
    std::string version;
    long loader_bytes = 0, code_bytes = 0;
    int loader_crc = -1, code_crc = -1; // CRC-16 of each image, as the downloader checks the code
};

// The images built into this program (the downloader beside it is of the
// same build), with its version.
RunFacts built_in_facts();

struct ResultRow {
    std::string station; // the machine the port hangs on
    size_t place = 0;    // in the gang's list, counted from 1
    std::string label;   // the operator's name for the port, or empty
    std::string port;    // as named
    std::string device;  // the setting the run got (a device path made absolute)
    std::string usb_maker, usb_product, usb_serial; // a USB adapter's own words, where known
    bool ok = false;
    bool stopped = false;
    bool noted = false; // ok, with a sentence worth reading (a configuration line not taken)
    int exit_code = -1;
    double seconds = 0;      // on the run's own clock (its report's), else the wall's
    double wall_seconds = 0; // the orv process's, start to end
    std::string started, ended; // UTC, ISO 8601
    std::string status, sentence;
    std::string last_phase;
    int country = -1, platform = -1; // the modem's identity bytes; -1: not seen
    RunFacts facts;
    double cpu_ms = 0;
    long max_rss_kb = 0;
    std::string output; // orv's standard output and error, for JUnit only

    const std::string& shown() const { return label.empty() ? port : label; }
};

// roots: where the system lists its serial devices (a test's own tree).
std::vector<ResultRow> result_rows(const std::vector<PortRun>& runs, const std::string& station,
                                   const RunFacts& facts, const tty::SystemRoots& roots = {});

// Port, result, exit code, time and, for each failure or note, its
// sentence; a station column when with_station; the count of good ports
// last. Names and sentences are shown with their control characters
// escaped. With a width, a row keeps within it: the reason wraps at word
// boundaries under its column, a long name gives way in its middle.
std::string summary_table(const std::vector<ResultRow>& rows, bool with_station, size_t width = 0);

std::string junit_xml(const std::vector<ResultRow>& rows, const std::string& suite, double seconds);
// gang_cpu_ms and gang_max_rss_kb: the gang's own process, its runs not counted.
std::string results_json(const std::vector<ResultRow>& rows, const std::string& station, double seconds,
                         double gang_cpu_ms = 0, long gang_max_rss_kb = 0);

// The rows of a file that results_json wrote; false with the reason,
// also for a record whose fields disagree (ok with an exit code other than
// 0, a stopped run that is ok, counts that are not the ports').
bool read_results_json(const std::string& text, std::vector<ResultRow>& rows, std::string& error);

// Text with what XML cannot carry taken out and the five special
// characters written as references.
std::string xml_text(const std::string& text);

// orv's console output as a log keeps it: backspaces and carriage returns
// applied, the progress bar's cells taken out, and lines left blank by
// that dropped.
std::string output_without_bar(const std::string& text);

// A time on the wall clock (seconds and nanoseconds since 1970) as UTC,
// ISO 8601 to the millisecond: "2027-01-03T06:13:34.123Z".
std::string utc_text(long long seconds, long nanoseconds);

} // namespace gang
