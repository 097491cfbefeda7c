// orv-gang's command line:
//   orv-gang [--ports FILE] [--junit FILE] [--json FILE] [--station NAME] [PORT ...] [-- SWITCHES]
//   orv-gang --gather FILE ...
//   orv-gang --help | -h | --version
#pragma once
#include <string>
#include <vector>

namespace gang {

struct GangOptions {
    std::vector<std::string> ports;      // in the order given
    std::vector<std::string> port_files; // --ports, each read in its turn after the ports named
    std::string junit, json;
    std::string station;               // --station: the name the results give this machine
    std::vector<std::string> switches; // the downloader's, after --
    std::vector<std::string> gather;   // --gather: results files to put in one table
    bool help = false;
    bool version = false;
};

// The exit code of a command line that cannot be used (with the reason),
// or 0. It is the downloader's own for an unknown parameter.
int parse_gang_options(int argc, char** argv, GangOptions& options, std::string& error);

const char* gang_usage();

} // namespace gang
