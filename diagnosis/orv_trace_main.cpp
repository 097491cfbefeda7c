// orv-trace: what a line trace says about a download, in one sentence and
// the figures behind it.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "diagnosis/analyser.h"
#include "diagnosis/html_page.h"
#include "diagnosis/output.h"
#include "diagnosis/trace_reader.h"
#include "version/version.h"

namespace {

// Goes to standard output when asked for and to standard error after a mistake, so a wrong call
// does not mix it into piped output.
const char USAGE[] =
    "usage: orv-trace [--json] [--html OUT] FILE\n"
    "       orv-trace --help | -h | --version\n"
    "  Reads a line trace (orv's ORV_TRACE or orv-modem's --trace; FILE - reads standard input)\n"
    "  and says what happened on the line and the first thing that went wrong.\n"
    "  --json      the same as one JSON document\n"
    "  --html OUT  also writes the analysis as one self-contained HTML page to OUT (never the trace\n"
    "              itself); --html - writes the page alone to standard output, in place of the text\n"
    "  --help, -h, --version  (alone) this text, or the version\n"
    "FILE is a regular file, a FIFO or -: a device such as /dev/zero is refused, as it never ends.\n"
    "Exit code: 0 the run ended 0 (the download went through; the sentence says whether the modem took\n"
    "every configuration line), 1 it did not, or the trace stops before the run's end decided it,\n"
    "2 the file cannot be read or holds no line trace, or the options are wrong.\n";

// Returns the exit code for an unusable file or wrong options, so main can report and leave in one
// statement.
int fail(const std::string& message) {
    std::fprintf(stderr, "orv-trace: %s\n", message.c_str());
    return 2;
}

// The page's file must not be the trace: same device and inode, through
// any name or link.
bool same_file(const struct stat& a, const std::string& path) {
    // stat follows symbolic links, so a link to the trace is recognised. A path that cannot be
    // looked up, such as an output file that does not exist yet, counts as different.
    struct stat b;
    return stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

// Everything that can be refused from the arguments or the file's kind is refused before the first
// read. The whole input is then fed through the reader into the analyser, and the result is
// rendered. A page for a file is written before anything goes to standard output, so if that fails
// the run ends with 2 and prints no analysis.
int main(int argc, char** argv) {
    // Recognised only alone: among other arguments they are errors.
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::fputs(USAGE, stdout);
        return 0;
    }
    if (argc == 2 && std::string(argv[1]) == "--version") {
        std::printf("orv-trace %s\n", version::text());
        return 0;
    }
    bool json = false;
    std::string path, html;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--json") {
            json = true;
        } else if (arg == "--html") {
            if (i + 1 == argc) {
                std::fputs(USAGE, stderr);
                return fail("--html needs the file to write the page to");
            }
            // The next argument is taken as the name whatever it looks like, which is what lets -
            // stand for standard output. If the option is repeated, the last name counts.
            html = argv[++i];
        } else if (arg.size() > 1 && arg[0] == '-') {
            // A lone - does not get here, as it is only one character long: it is taken as the
            // trace's path and means standard input.
            std::fputs(USAGE, stderr);
            return fail("unknown option " + arg);
        } else if (path.empty()) {
            path = arg;
        } else {
            std::fputs(USAGE, stderr);
            return fail("one trace file at a time");
        }
    }
    if (path.empty()) {
        std::fputs(USAGE, stderr);
        return 2;
    }
    const bool page_to_stdout = html == "-";
    // Without this the page would win and --json would be ignored in silence.
    if (page_to_stdout && json) return fail("--json and --html - would both go to standard output: choose one");
    // Opening a FIFO waits here until a writer opens its other end.
    int fd = path == "-" ? 0 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(path + ": " + std::strerror(errno));
    struct stat st;
    // The checks below ask the open descriptor, not the name, so they describe the very file that
    // will be read even if the name is changed meanwhile.
    if (fstat(fd, &st) != 0) return fail(path + ": " + std::strerror(errno));
    // Opening a directory for reading succeeds, and only the read would fail, so it is named
    // plainly here.
    if (S_ISDIR(st.st_mode)) return fail(path + ": a directory, not a trace file");
    // A device never ends its input (/dev/zero, a terminal, a serial line):
    // only standard input itself may be one.
    if (path != "-" && (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)))
        return fail(path + ": a device, not a trace file (a trace is a file, a FIFO or standard input)");
    // Opening the page's file with "wb" would empty the trace. Only a regular file is compared,
    // since a FIFO or a terminal holds no contents to lose.
    if (!html.empty() && !page_to_stdout && S_ISREG(st.st_mode) && same_file(st, html))
        return fail("--html " + html + " is the trace being read: the page would overwrite it");

    diagnosis::Analyser analyser;
    diagnosis::TraceReader reader(analyser);
    // Static to keep 64 KiB off the stack. The input is never held whole here, so a long trace
    // needs no larger buffer.
    static char buffer[1 << 16];
    uint64_t total = 0;
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal has taken nothing and is simply tried again. A short read
        // is normal from a pipe, so only 0 means the end, and a chunk may stop in the middle of a
        // line.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(path + ": cannot read: " + std::strerror(errno));
        if (n == 0) break;
        total += (uint64_t)n;
        reader.feed(buffer, (size_t)n);
    }
    // Must follow the last chunk and come before the reader's counts and the analyser's result are
    // used.
    reader.finish();
    if (fd != 0) ::close(fd);
    // No bytes at all and bytes without a single trace event get different messages, as the causes
    // differ: a trace that was never written, or the wrong file.
    if (total == 0) return fail(path + ": empty: there is no line trace in it");
    if (reader.trace_lines() == 0)
        return fail(path + ": not a line trace: none of its " + std::to_string(reader.lines()) +
                    " lines is a trace event (TIME LINE T|R 0xHH RATE, or TIME LINE TEXT)");

    diagnosis::Analysis a = analyser.result();
    std::string shown = path == "-" ? "standard input" : path;
    std::string out = page_to_stdout ? diagnosis::render_html(a, shown)
                      : json         ? diagnosis::render_json(a, shown)
                                     : diagnosis::render_text(a, shown);
    if (!html.empty() && !page_to_stdout) {
        std::string page = diagnosis::render_html(a, shown);
        FILE* f = std::fopen(html.c_str(), "wb");
        if (!f) return fail(html + ": cannot write the page: " + std::strerror(errno));
        // Written data may still sit in the stream's buffer, so a full disk can show only when it
        // is closed. fclose stands first in the test below so that the file is closed after a
        // short write too.
        bool written = std::fwrite(page.data(), 1, page.size(), f) == page.size();
        if (std::fclose(f) != 0 || !written) return fail(html + ": cannot write the page: " + std::strerror(errno));
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    if (std::fflush(stdout) != 0) return fail(std::string("standard output: ") + std::strerror(errno));
    // As orv's own exit code: 0 also where the download went through and a
    // configuration line was not taken, as the sentence says.
    return a.status == 0 ? 0 : 1;
}
