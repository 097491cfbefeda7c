// Line trace: every byte on a serial line and every line event, one text
// line each, so that a session can be read or grepped afterwards.
//
// Form of a line (times in milliseconds from the start of the run, virtual
// or real time as the clock runs, three decimals, right-aligned in 12
// columns; LINE is the line's name, COM1..COM4 in orv, MODEM in orv-modem):
//
//   TIME LINE T 0xHH RATE            a byte this end sent, at RATE bit/s
//   TIME LINE R 0xHH RATE            a byte this end received, sampled at RATE
//   TIME LINE R 0xHH RATE garbled    ... and it did not come out as it was sent
//   TIME LINE TEXT                   a line event, e.g.
//                                    "divisor 6 (19200 bit/s)", "DTR on RTS on",
//                                    "overrun", "EVENT listening at 9600 bit/s"
//   TIME LINE XOFF seen              after a received 0x13 (XON seen: 0x11),
//                                    whether or not flow control is on yet
//
// The first two lines of the file are comments beginning with '#': the
// form, and the program and its version that wrote it.
#include "line/trace.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "version/version.h"

namespace line {

namespace {

// Flushed at least this often (in trace time), so a trace of a run that is
// killed still holds nearly everything up to the end.
constexpr uint64_t FLUSH_INTERVAL_NS = 100000000;

// The flow-control bytes a modem sends, marked in the trace when received.
constexpr uint8_t XON_BYTE = 0x11;
constexpr uint8_t XOFF_BYTE = 0x13;

struct Trace {
    std::FILE* file = nullptr;
    std::string path;
    uint64_t last_flush_ns = 0;
    bool flow_marks = true;
};

Trace trace;
const TraceTap* tap = nullptr;

void stamp(uint64_t t_ns, const char* line) {
    unsigned long long ms = t_ns / 1000000ull;
    unsigned micro = (unsigned)((t_ns / 1000ull) % 1000ull);
    std::fprintf(trace.file, "%8llu.%03u %s ", ms, micro, line ? line : "-");
}

// A trace that cannot be written is said once, and tracing stops: the run
// itself goes on.
void check_written(int flushed) {
    if (flushed == 0 && !std::ferror(trace.file)) return;
    int e = errno ? errno : EIO;
    std::fprintf(stderr, "%s: line trace %s: cannot write: %s; the trace stops here\n", program_invocation_short_name,
                 trace.path.c_str(), std::strerror(e));
    std::fclose(trace.file);
    trace.file = nullptr;
}

void maybe_flush(uint64_t t_ns) {
    if (t_ns < trace.last_flush_ns || t_ns - trace.last_flush_ns >= FLUSH_INTERVAL_NS) {
        errno = 0;
        check_written(std::fflush(trace.file));
        trace.last_flush_ns = t_ns;
    }
}

const char* const NOT_A_FILE = "not a regular file: the trace goes to a file (or /dev/null)";

} // namespace

bool trace_check(const std::string& path, std::string& error) {
    if (path.empty()) {
        error = "no file named for the trace";
        return false;
    }
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return true; // the trace creates it
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    if (!fit_for_run_file(st)) {
        error = NOT_A_FILE;
        return false;
    }
    return true;
}

bool trace_open(const std::string& path, std::string& error) {
    trace_close();
    if (!trace_check(path, error)) return false;
    // Non-blocking and never a controlling terminal, in case the name has
    // come to mean something else since it was checked.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !fit_for_run_file(st)) {
        ::close(fd);
        error = NOT_A_FILE;
        return false;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    trace.file = fdopen(fd, "w");
    if (!trace.file) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    trace.path = path;
    static char buffer[1 << 16];
    std::setvbuf(trace.file, buffer, _IOFBF, sizeof buffer);
    trace.last_flush_ns = 0;
    std::fprintf(trace.file, "# line trace: time_ms line (T|R 0xHH rate [garbled] | event)\n");
    std::fprintf(trace.file, "# written by %s %s\n", program_invocation_short_name, version::text());
    return true;
}

void trace_close() {
    if (trace.file) {
        errno = 0;
        check_written(std::fflush(trace.file));
    }
    if (trace.file) std::fclose(trace.file);
    bool marks = trace.flow_marks;
    trace = Trace{};
    trace.flow_marks = marks;
}

void trace_flow_marks(bool on) { trace.flow_marks = on; }

bool trace_enabled() { return trace.file != nullptr; }

void trace_flush() {
    if (!trace.file) return;
    errno = 0;
    check_written(std::fflush(trace.file));
}

void trace_set_tap(const TraceTap* t) { tap = t; }

void trace_byte(const char* line, char direction, uint8_t byte, uint32_t bit_rate, uint64_t t_ns, bool garbled) {
    if (tap && tap->byte) tap->byte(line, direction, byte, bit_rate, t_ns, garbled);
    if (!trace.file) return;
    stamp(t_ns, line);
    std::fprintf(trace.file, "%c 0x%02X %u%s\n", direction, byte, bit_rate, garbled ? " garbled" : "");
    if (trace.flow_marks && direction == 'R' && !garbled && (byte == XOFF_BYTE || byte == XON_BYTE)) {
        stamp(t_ns, line);
        std::fputs(byte == XOFF_BYTE ? "XOFF seen\n" : "XON seen\n", trace.file);
    }
    maybe_flush(t_ns);
}

void trace_event(const char* line, uint64_t t_ns, const std::string& text) {
    if (tap && tap->event) tap->event(line, t_ns, text);
    if (!trace.file) return;
    stamp(t_ns, line);
    // One event, one line: a newline inside the text would break the form.
    for (char c : text) std::fputc(c == '\n' || c == '\r' ? ' ' : c, trace.file);
    std::fputc('\n', trace.file);
    maybe_flush(t_ns);
}

bool fit_for_run_file(const struct stat& st) {
    if (S_ISREG(st.st_mode)) return true;
    if (!S_ISCHR(st.st_mode)) return false;
    for (const char* sink : {"/dev/null", "/dev/full"}) {
        struct stat device;
        if (stat(sink, &device) == 0 && S_ISCHR(device.st_mode) && st.st_rdev == device.st_rdev) return true;
    }
    return false;
}

} // namespace line
