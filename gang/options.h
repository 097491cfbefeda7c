// orv-gang's command line, as gang_usage() gives it: the ports, the
// results files to write (one option each, from gang/formats.h), the
// downloader's switches; or the results files of several gangs to gather.
#pragma once
#include <string>
#include <vector>

namespace gang {

struct GangOptions {
    std::vector<std::string> ports;      // in the order given
    std::vector<std::string> port_files; // --ports, each read in its turn after the ports named
    std::vector<std::string> results;    // a file name for each of RESULTS_FORMATS; empty: not asked for
    std::string station;                 // --station: the name the results give this machine
    std::vector<std::string> switches;   // the downloader's, after --
    std::vector<std::string> gather;     // --gather: results files to put in one table
    bool help = false;
    bool version = false;
};

// False, with the reason, for a command line that cannot be used.
bool parse_gang_options(int argc, char** argv, GangOptions& options, std::string& error);

const char* gang_usage();

} // namespace gang
