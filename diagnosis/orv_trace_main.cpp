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

namespace {

const char USAGE[] = "usage: orv-trace [--json] [--html OUT] FILE\n"
                     "  Reads a line trace (orv's ORV_TRACE or orv-modem's --trace; FILE - reads standard input)\n"
                     "  and says what happened on the line and the first thing that went wrong.\n"
                     "  --json  the same as one JSON document\n"
                     "  --html OUT  also writes the analysis as one self-contained HTML page to OUT\n"
                     "Exit code: 0 the download went through, 1 it did not (or the trace ends before it is decided),\n"
                     "2 the file cannot be read or holds no line trace.\n";

// Hands back 2 so a caller can report and leave in one statement, as in "return fail(...)". That
// keeps every such failure apart from 1, which means the trace was read but shows no completed
// download.
int fail(const std::string& message) {
    std::fprintf(stderr, "orv-trace: %s\n", message.c_str());
    return 2;
}

} // namespace

// Arguments are taken strictly left to right, so --help ends the run with 0 if it comes before a
// faulty argument, and the faulty one wins if it comes first.
int main(int argc, char** argv) {
    bool json = false;
    std::string path, html;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--json") {
            json = true;
        } else if (arg == "--html") {
            // The value is checked for before ++i steps onto it; without this the loop would read
            // past the last argument.
            if (i + 1 == argc) {
                std::fputs(USAGE, stderr);
                return fail("--html needs the file to write the page to");
            }
            html = argv[++i];
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(USAGE, stdout);
            // The size test lets a lone "-" fall through to be the path, while "-x" is refused as
            // an option.
            return 0;
        } else if (arg.size() > 1 && arg[0] == '-') {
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
    // Standard input is descriptor 0 and is not opened here, which is why the close further down
    // skips it.
    int fd = path == "-" ? 0 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(path + ": " + std::strerror(errno));
    struct stat st;
    // Opening a directory for reading succeeds, so it has to be told apart here to get a plain
    // message instead of a read error.
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) return fail(path + ": a directory, not a trace file");

    diagnosis::Analyser analyser;
    diagnosis::TraceReader reader(analyser);
    // Static, so the 65,536 bytes stay off the stack.
    static char buffer[1 << 16];
    uint64_t total = 0;
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal has delivered nothing and is simply repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(path + ": cannot read: " + std::strerror(errno));
        if (n == 0) break;
        total += (uint64_t)n;
        reader.feed(buffer, (size_t)n);
    }
    // Comes after the last feed and before the line counts and the result are asked for.
    reader.finish();
    if (fd != 0) ::close(fd);
    // The empty file is tested first, since it would also have no trace lines and would get the
    // less exact message.
    if (total == 0) return fail(path + ": empty: there is no line trace in it");
    if (reader.trace_lines() == 0)
        return fail(path + ": not a line trace: none of its " + std::to_string(reader.lines()) +
                    " lines is a trace event (TIME LINE T|R 0xHH RATE, or TIME LINE TEXT)");

    diagnosis::Analysis a = analyser.result();
    std::string shown = path == "-" ? "standard input" : path;
    std::string out = json ? diagnosis::render_json(a, shown) : diagnosis::render_text(a, shown);
    // The page is written before anything goes to standard output, so a page that fails leaves 2
    // and no report.
    if (!html.empty()) {
        std::string page = diagnosis::render_html(a, shown);
        FILE* f = std::fopen(html.c_str(), "wb");
        if (!f) return fail(html + ": cannot write the page: " + std::strerror(errno));
        bool written = std::fwrite(page.data(), 1, page.size(), f) == page.size();
        // Buffered bytes may reach the disk only at fclose, so its result counts too. It stands
        // first in the condition so that the file is closed even after a short write.
        if (std::fclose(f) != 0 || !written) return fail(html + ": cannot write the page: " + std::strerror(errno));
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    // Flushing here brings out a write error, such as a full disk, while the exit code can still
    // tell of it.
    if (std::fflush(stdout) != 0) return fail(std::string("standard output: ") + std::strerror(errno));
    return a.outcome == diagnosis::Outcome::Success ? 0 : 1;
}
