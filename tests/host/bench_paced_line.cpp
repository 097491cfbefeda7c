// Figures, not a test: whole real-time downloads to orv-modem, which reads
// its side no faster than the line's bit rate. For each rate given (by
// default every rate an operator sets: 9600, 19200, 38400, 57600 and
// 115200) two runs go side by side:
//
//  - the line run, over a pty: a modem that writes its flash without delay,
//    so the line and not the modem sets the pace: the far end's line use
//    over the code stream (tools/line_use.py), wall / virtual (orv's run
//    start to end over the machine's clock at its last trace line: 1.000
//    loses no line time), orv's CPU (user + system over wall), the device
//    queue's largest depth;
//  - the flow run, over TCP on 127.0.0.1: the modem's small buffer (64, XOFF
//    above 40, XON at 10) and a flash slower than the line, so that it holds
//    the PC again and again: the largest count of bytes after an XOFF, how
//    many XOFFs, and the device queue's largest depth. Not over a pty: the
//    kernel passes a pty's bytes on from a worker thread that a loaded host
//    delays now and then by milliseconds, the modem's XOFF among them, and
//    what the program sends meanwhile follows the XOFF whatever it does (the
//    paced-line tests meet the same on ptys).
//
// orv-modem runs in a real-time class (chrt -f 10) where this user may.
//
//   build/tests/host/bench_paced_line [RATE...]
//
// At 9,600 bit/s a run takes about seven minutes; the runs of every rate go
// side by side, ten downloads at once.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/regex.h"
#include "tests/support/test_process.h"

namespace {

const std::string ORV = ORV_PROGRAM;
const std::string MODEM = ORV_MODEM_PROGRAM;
const std::string LINE_USE = ORV_LINE_USE_SCRIPT;

const std::string QUICK = "flash-write-us-per-byte=0,erase-ms=100,calc-ms=50,restart-ms=300";
const std::string SMALL_BUFFER = "buffer=64,highwater=40,lowwater=10";

struct Run {
    uint32_t rate = 0;
    bool flow = false;
    int orv_code = -1, modem_code = -1;
    double wall_s = 0, cpu_s = 0, virtual_s = 0;
    long largest_after_xoff = -1, xoffs = -1, largest_queue = -1;
    std::string line_use;
};

long number_after(const std::string& text, const std::string& key) {
    size_t at = text.find(key);
    return at == std::string::npos ? -1 : std::strtol(text.c_str() + at + key.size(), nullptr, 10);
}

void download(const std::string& dir, Run& r) {
    const std::string rate = std::to_string(r.rate);
    const std::string options =
        r.flow ? SMALL_BUFFER + ",flash-write-us-per-byte=" + (r.rate >= 115200 ? "250" : "1400") : QUICK;
    const std::string name = dir + "/" + rate + (r.flow ? "-flow" : "-line");
    testproc::Process modem, orv;
    testproc::StartOptions mo;
    mo.out_path = name + "-modem.out";
    mo.err_path = name + "-modem.err";
    std::vector<std::string> margv = {
        MODEM, "--rate", rate, "--options", options, "--trace", name + "-modem-trace.txt", "--timeout", "900"};
    if (r.flow) margv.insert(margv.end(), {"--listen", "127.0.0.1:0"});
    else margv.push_back("--pty");
    // The modem stands for hardware that the host's load never starves: in
    // a real-time class where this user may, as the tests run it.
    if (std::system("/usr/bin/chrt -f 10 /bin/true >/dev/null 2>&1") == 0)
        margv.insert(margv.begin(), {"/usr/bin/chrt", "-f", "10"});
    if (!testproc::start(modem, margv, {}, mo)) return;
    std::string line;
    for (int i = 0; i < 500 && line.empty(); ++i) {
        std::string s = testproc::slurp(mo.out_path);
        size_t nl = s.find('\n');
        if (nl != std::string::npos) line = s.substr(0, nl);
        else testproc::pause_ms(10);
    }
    if (line.empty()) return;
    testproc::StartOptions oo;
    oo.out_path = name + "-orv.out";
    oo.err_path = name + "-orv.err";
    const uint64_t started = testproc::now_ms();
    if (!testproc::start(orv, {ORV, "/P", "/Q", "/B=" + rate},
                         {"ORV_CLOCK=real", "ORV_COM2=" + line, "ORV_TRACE=" + name + "-orv-trace.txt"}, oo))
        return;
    orv.wait(900000);
    r.wall_s = (double)(testproc::now_ms() - started) / 1e3;
    r.orv_code = orv.code();
    r.cpu_s = (double)orv.usage.ru_utime.tv_sec + (double)orv.usage.ru_utime.tv_usec / 1e6 +
              (double)orv.usage.ru_stime.tv_sec + (double)orv.usage.ru_stime.tv_usec / 1e6;
    modem.wait(30000);
    r.modem_code = modem.code();
    const std::string record = testproc::slurp(mo.out_path);
    r.largest_after_xoff = number_after(record, "bytes after XOFF: largest ");
    r.xoffs = number_after(record, ", XOFF ");
    const std::string trace = testproc::slurp(name + "-orv-trace.txt");
    r.largest_queue = number_after(trace, " device queue: largest ");
    // The machine's clock at the trace's last line: "   68134.239 COM2 ...".
    size_t last = trace.rfind('\n', trace.size() >= 2 ? trace.size() - 2 : 0);
    r.virtual_s = std::strtod(trace.c_str() + (last == std::string::npos ? 0 : last + 1), nullptr) / 1e3;
    if (!r.flow) {
        std::string cmd = "python3 '" + LINE_USE + "' '" + name + "-modem-trace.txt' 2>&1";
        if (FILE* p = popen(cmd.c_str(), "r")) {
            char b[512];
            while (fgets(b, sizeof b, p)) r.line_use += b;
            pclose(p);
            if (!r.line_use.empty() && r.line_use.back() == '\n') r.line_use.pop_back();
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    std::vector<uint32_t> rates;
    for (int i = 1; i < argc; ++i) rates.push_back((uint32_t)std::strtoul(argv[i], nullptr, 10));
    if (rates.empty()) rates = {9600, 19200, 38400, 57600, 115200};
    testproc::TempDir dir("bench-paced-line", "BENCH_KEEP");
    std::vector<Run> runs;
    for (uint32_t r : rates)
        for (bool flow : {false, true}) {
            Run run;
            run.rate = r;
            run.flow = flow;
            runs.push_back(run);
        }
    std::vector<std::thread> threads;
    for (Run& r : runs) threads.emplace_back([&dir, &r] { download(dir.path, r); });
    for (std::thread& t : threads) t.join();
    int bad = 0;
    for (const Run& r : runs) {
        std::printf("%u bit/s, %s run: orv %d, orv-modem %d\n", r.rate, r.flow ? "flow" : "line", r.orv_code,
                    r.modem_code);
        if (r.flow) {
            std::printf("  bytes after XOFF, largest: %ld (over %ld XOFFs)\n", r.largest_after_xoff, r.xoffs);
        } else {
            std::printf("  far end: %s\n", r.line_use.c_str());
            std::printf("  wall / virtual: %.3f s / %.3f s = %.5f\n", r.wall_s, r.virtual_s,
                        r.virtual_s > 0 ? r.wall_s / r.virtual_s : 0.0);
        }
        std::printf("  host CPU: %.2f s over %.1f s wall = %.1f%% of one core\n", r.cpu_s, r.wall_s,
                    r.wall_s > 0 ? 100.0 * r.cpu_s / r.wall_s : 0.0);
        std::printf("  device queue, largest: %ld characters\n", r.largest_queue);
        bad += (r.orv_code != 0 || r.modem_code != 0) ? 1 : 0;
    }
    return bad ? 1 : 0;
}
