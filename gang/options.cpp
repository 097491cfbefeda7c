/*
 * Turns the command line into a GangOptions and builds the usage text. The parser goes through the
 * arguments once, left to right, and checks the rules for --gather after the loop, when it has
 * seen every word. Parser and usage both read RESULTS_FORMATS, so an entry there is accepted as an
 * option and shown in the help alike. Nothing is opened or started here: file names and ports are
 * stored as typed for the caller to check.
 */
#include "gang/options.h"

#include "base/status.h"
#include "gang/exit_codes.h"
#include "gang/formats.h"
#include "gang/text.h"
#include "host/lines/line_kinds.h"

namespace gang {

namespace {

// The options' help begins this many columns after its indent.
constexpr size_t OPTION_COLUMNS = 15;

std::string option_line(const std::string& option, const std::string& help) {
    // Pads the option to the help column: "--gather FILE" has 13 characters and gets two spaces.
    // The size test also keeps the unsigned subtraction from wrapping round; an option of 15 or
    // more gets a single space.
    return "  " + option + std::string(option.size() < OPTION_COLUMNS ? OPTION_COLUMNS - option.size() : 1, ' ') +
           help + "\n";
}

// The ports the gang takes, as the table of line kinds lists them, in the
// usage's 79 columns.
std::string usage_ports() {
    const host::KindList forms{
        .far_ends_only = true, .real_lines_first = true, .options_apart = true, .path = "a device"};
    const std::string sentence = "Runs one orv per PORT at once (each an ORV_COMn value: " +
                                 host::line_kinds_listed(forms) + "), all with the downloader's SWITCHES.";
    std::string text;
    for (const std::string& line : wrap_words(sentence, 79)) text += line + "\n";
    return text;
}

std::string usage_text() {
    std::string formats, formats_help;
    for (const ResultsFormat& f : RESULTS_FORMATS) {
        formats += " [" + std::string(f.option) + " FILE]";
        formats_help += option_line(std::string(f.option) + " FILE", f.help);
    }
    // The --ports entry is laid out by hand because its help takes two lines; its 12 characters
    // and three spaces match OPTION_COLUMNS, so change them together.
    return "usage: orv-gang [--ports FILE]" + formats +
           " [--station NAME] [PORT ...] [-- SWITCHES]\n"
           "       orv-gang --gather FILE ...\n"
           "       orv-gang --help | -h | --version\n"
           "\n" +
           usage_ports() +
           "A device path is absolute, or taken from the working directory.\n"
           "  --ports FILE   more ports, one a line ('#' begins a comment line); a label\n"
           "                 may go first: slot-3 /dev/serial/by-id/...\n" +
           formats_help + option_line("--station NAME", "this machine's name in the results (its host name)") +
           option_line("--gather FILE", "one table from the JSON files of several gangs") +
           option_line("--version", "the version, and nothing else") +
           "Results files are written when the gang ends, each whole or not at all.\n"
           "Exit code " +
           std::to_string(GANG_OK) + " when every port succeeded, " + std::to_string(GANG_FAILED) +
           " otherwise. Before any run starts:\n" + std::to_string(GANG_REFUSED) +
           " when the ports, the results files or the settings cannot be used, " +
           std::to_string(ST_UNKNOWN_PARAMETER) +
           " for a\n"
           "command line it cannot use, and orv's own code when orv ends on the switches.\n";
}

} // namespace

const char* gang_usage() {
    // Built on the first call and kept until the program ends, so the returned pointer stays
    // valid.
    static const std::string usage = usage_text();
    return usage.c_str();
}

bool parse_gang_options(int argc, char** argv, GangOptions& o, std::string& error) {
    o = GangOptions{};
    // One slot per format, in table order, even when none is asked for: callers index results and
    // RESULTS_FORMATS with the same number. An empty slot means no such file.
    o.results.resize(RESULTS_FORMATS.size());
    bool gathering = false;
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--") {
            if (gathering) {
                error = "--gather takes results files only, no switches";
                return false;
            }
            // Everything after the first "--" is kept word for word, so even --help there goes to
            // the downloader.
            for (++i; i < argc; ++i) o.switches.push_back(argv[i]);
            break;
        }
        if (a == "--help" || a == "-h") {
            o.help = true;
            // Parsing goes on, so a bad option after --help still makes the call fail.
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
        const ResultsFormat* format = results_format(a);
        if (a == "--ports" || a == "--station" || format) {
            if (i + 1 >= argc) {
                error = a + (a == "--station" ? " needs a name" : " needs a file name");
                return false;
            }
            // The next word is the value whatever it looks like, even one that begins with a dash.
            std::string value = argv[++i];
            if (value.empty()) {
                error = a + (a == "--station" ? " needs a name" : " needs a file name") + ", not an empty one";
                return false;
            }
            // --ports adds up when repeated; for the others the last value wins.
            if (a == "--ports") o.port_files.push_back(value);
            else if (a == "--station") o.station = value;
            else o.results[(size_t)(format - RESULTS_FORMATS.data())] = value;
            continue;
        }
        // A lone "-" passes as a plain word.
        if (a.size() > 1 && a[0] == '-') {
            error = "unknown option " + a + " (see orv-gang --help; the downloader's switches go after --)";
            return false;
        }
        if (gathering) o.gather.push_back(a);
        else o.ports.push_back(a);
    }
    if (gathering && o.gather.empty()) {
        error = "--gather needs the results files that orv-gang --json wrote";
        return false;
    }
    // Words before --gather were already stored as ports, so "a.json --gather b.json" is refused
    // here.
    if (gathering && (!o.ports.empty() || !o.port_files.empty())) {
        error = "--gather takes results files only, no ports";
        return false;
    }
    return true;
}

} // namespace gang
