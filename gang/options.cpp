#include "gang/options.h"

#include "base/status.h"

namespace gang {

namespace {

const char USAGE[] =
    "usage: orv-gang [--ports FILE] [--junit FILE] [--json FILE] [--station NAME] [PORT ...] [-- SWITCHES]\n"
    "       orv-gang --gather FILE ...\n"
    "       orv-gang --help | -h | --version\n"
    "\n"
    "Runs one orv per PORT at once (each an ORV_COMn value: a device, tcp:HOST:PORT,\n"
    "rfc2217:HOST:PORT, modem or modem:OPTIONS), all with the downloader's SWITCHES.\n"
    "A device path is absolute, or taken from the working directory.\n"
    "  --ports FILE   more ports, one a line ('#' begins a comment line); a label\n"
    "                 may go first: slot-3 /dev/serial/by-id/...\n"
    "  --junit FILE   a JUnit file: one test case per port\n"
    "  --json FILE    the results as JSON\n"
    "  --station NAME this machine's name in the results (its host name)\n"
    "  --gather FILE  one table from the JSON files of several gangs\n"
    "  --version      the version, and nothing else\n"
    "Results files are written when the gang ends, each whole or not at all.\n"
    "Exit code 0 when every port succeeded, 1 otherwise; 78 when the ports, the\n"
    "results files or the settings cannot be used (said before any run starts).\n";

} // namespace

const char* gang_usage() { return USAGE; }

int parse_gang_options(int argc, char** argv, GangOptions& o, std::string& error) {
    o = GangOptions{};
    bool gathering = false;
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--") {
            if (gathering) {
                error = "--gather takes results files only, no switches";
                return ST_UNKNOWN_PARAMETER;
            }
            for (++i; i < argc; ++i) o.switches.push_back(argv[i]);
            break;
        }
        if (a == "--help" || a == "-h") {
            o.help = true;
            continue;
        }
        if (a == "--version") {
            o.version = true;
            continue;
        }
        if (a == "--gather") {
            gathering = true;
            continue;
        }
        if (a == "--ports" || a == "--junit" || a == "--json" || a == "--station") {
            if (i + 1 >= argc) {
                error = a + (a == "--station" ? " needs a name" : " needs a file name");
                return ST_UNKNOWN_PARAMETER;
            }
            std::string value = argv[++i];
            if (value.empty()) {
                error = a + (a == "--station" ? " needs a name" : " needs a file name") + ", not an empty one";
                return ST_UNKNOWN_PARAMETER;
            }
            if (a == "--ports") o.port_files.push_back(value);
            else if (a == "--junit") o.junit = value;
            else if (a == "--station") o.station = value;
            else o.json = value;
            continue;
        }
        if (a.size() > 1 && a[0] == '-') {
            error = "unknown option " + a + " (see orv-gang --help; the downloader's switches go after --)";
            return ST_UNKNOWN_PARAMETER;
        }
        if (gathering) o.gather.push_back(a);
        else o.ports.push_back(a);
    }
    if (gathering && o.gather.empty()) {
        error = "--gather needs the results files that orv-gang --json wrote";
        return ST_UNKNOWN_PARAMETER;
    }
    if (gathering && (!o.ports.empty() || !o.port_files.empty())) {
        error = "--gather takes results files only, no ports";
        return ST_UNKNOWN_PARAMETER;
    }
    return 0;
}

} // namespace gang
