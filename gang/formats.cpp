/*
 * Ties each results file's option and help line to the function that renders its text from the
 * gang's end, and finds a format by its option.
 */
#include "gang/formats.h"

namespace gang {

namespace {

std::string junit_file(const GangEnd& end) { return junit_xml(end.rows, "orv-gang " + end.station, end.seconds); }

std::string json_file(const GangEnd& end) {
    return results_json(end.rows, end.station, end.seconds, end.cpu_ms, end.max_rss_kb);
}

// In the order the help lists them and the gang writes them.
constexpr ResultsFormat FORMATS[] = {
    {.option = "--junit", .help = "a JUnit file: one test case per port", .text = junit_file},
    {.option = "--json", .help = "the results as JSON", .text = json_file},
};

} // namespace

// constinit makes compilation fail if the span needed run-time set-up, so no start-up order
// matters.
constinit const std::span<const ResultsFormat> RESULTS_FORMATS = FORMATS;

const ResultsFormat* results_format(const std::string& option) {
    for (const ResultsFormat& f : RESULTS_FORMATS)
        if (option == f.option) return &f;
    return nullptr;
}

} // namespace gang
