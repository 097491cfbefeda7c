#include "host/ending/run_end.h"

#include <cstdio>
#include <vector>

#include "diagnosis/analysis.h"
#include "host/lines/com_wiring.h"
#include "host/report/run_report.h"
#include "line/trace.h"
#include "platform/sim/machine.h"
#include "platform/sim/uart8250.h"

namespace host {

namespace {

bool ended = false;
std::string trace_file;
// The end mark not yet written, and the ports it goes on.
std::string pending_mark;
std::vector<std::string> marked_ports;

// The trace says where the run ended, so that a reader can tell a wait
// that ran out from a trace cut short, and why where the code alone does not.
void mark_end() {
    if (pending_mark.empty()) return;
    for (const std::string& port : marked_ports) line::trace_event(port.c_str(), sim::now_ns(), pending_mark);
    // A run refused before any port was wired ends on no line ("-").
    if (marked_ports.empty()) line::trace_event(nullptr, sim::now_ns(), pending_mark);
    marked_ports.clear();
    pending_mark.clear();
    line::trace_flush();
}

// After a failed download, the operator reads on the console what
// orv-trace and the report say, and what to do next.
void say_why(int exit_code, const diagnosis::Analysis& a) {
    if (exit_code == 0 || a.bytes_pc + a.bytes_modem == 0) return;
    std::fprintf(stderr, "orv: %s\n", a.sentence.c_str());
    if (a.flash_erased)
        std::fprintf(stderr, "orv: the modem began to erase its flash and did not take the whole modem code: it "
                             "must be downloaded again before it will work\n");
    if (!trace_file.empty())
        std::fprintf(stderr, "orv: the whole line trace is in %s (orv-trace %s reads it)\n", trace_file.c_str(),
                     trace_file.c_str());
    else
        std::fprintf(stderr, "orv: to keep the whole line trace next time, run with ORV_TRACE=FILE and read it "
                             "with orv-trace FILE\n");
    std::fflush(stderr);
}

} // namespace

void run_end_trace_file(const std::string& path) { trace_file = path; }

void run_end(int exit_code, const std::string& status, const std::string& why, bool teardown_follows) {
    if (ended) return;
    ended = true;
    diagnosis::Analysis a = report_end(exit_code, status, why, sim::now_ns());
    pending_mark = end_mark(exit_code, why);
    for (int com = 1; com <= 4; ++com)
        if (sim::Uart* u = uart_at(com)) marked_ports.push_back(u->name);
    if (!teardown_follows) mark_end();
    say_why(exit_code, a);
}

void run_end_close_trace() {
    mark_end();
    line::trace_close();
}

} // namespace host
