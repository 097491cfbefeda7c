// Many downloads at once in real time: N ptys, each with an orv-modem at
// its far end, and one orv-gang over them all, at one bit rate.
//
//   gang_bench [--ports 16,32,64] [--rate 115200] [--keep]
//
// For each gang size, and first for a gang of one (one download's time):
//   wall        the gang's wall time, start to end, and against one download's
//   line use    each port's modem-code stream as its orv-modem heard it at the
//               far end of its pty (tools/line_use.py on the modem's trace):
//               the least, the median and the most; the goal is >= 99 %
//   CPU/port    user and system time of each port's orv (mean and most),
//               and the gang's own time shared out over the ports
//   memory/port each orv's peak resident memory (mean and most), and the
//               gang's own peak shared out over the ports
// The stand-in writes its flash without delay (flash-write-us-per-byte=0),
// so that the line and not the modem's pace (XOFF) sets each stream's speed.
// The far ends take the host's CPU too; their time is not counted as the
// host's per port (a real line's far end is the modem).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <vector>

#include "json/reader.h"
#include "tests/support/test_process.h"

namespace {

const std::string GANG = ORV_GANG_PROGRAM;
const std::string MODEM = ORV_MODEM_PROGRAM;
const std::string LINE_USE = ORV_LINE_USE_SCRIPT;

using testproc::now_ms;
using testproc::pause_ms;
using testproc::slurp;

struct Figures {
    int ports = 0;
    int good = 0;
    double wall_s = 0;
    std::vector<double> line_use;
    std::vector<double> cpu_ms, rss_kb;
    double gang_cpu_ms = 0, gang_rss_kb = 0;
};

double line_use_of(const std::string& trace) {
    std::string command = "python3 '" + LINE_USE + "' '" + trace + "' --pass code 2>&1";
    FILE* p = popen(command.c_str(), "r");
    if (!p) return -1;
    std::string out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
    size_t at = out.find("line use ");
    return at == std::string::npos ? -1 : std::atof(out.c_str() + at + 9);
}

bool one_gang(int n, const std::string& rate, const std::string& base, Figures& f) {
    std::string dir = base + "/gang-" + std::to_string(n);
    std::system(("mkdir -p '" + dir + "'").c_str());
    std::vector<std::unique_ptr<testproc::Process>> modems;
    std::vector<std::string> ports;
    for (int i = 0; i < n; ++i) {
        auto m = std::make_unique<testproc::Process>();
        std::string name = dir + "/modem-" + std::to_string(i);
        testproc::StartOptions o;
        o.out_path = name + ".out";
        o.err_path = name + ".err";
        if (!testproc::start(*m,
                             {MODEM, "--pty", "--options", "flash-write-us-per-byte=0", "--trace", name + ".trace",
                              "--timeout", "900"},
                             {}, o)) {
            std::fprintf(stderr, "gang_bench: orv-modem %d not started\n", i);
            return false;
        }
        std::string line;
        uint64_t end = now_ms() + 5000;
        while (line.empty() && now_ms() < end) {
            std::string s = slurp(o.out_path);
            size_t nl = s.find('\n');
            if (nl != std::string::npos) line = s.substr(0, nl);
            else pause_ms(10);
        }
        if (line.empty()) {
            std::fprintf(stderr, "gang_bench: orv-modem %d gave no line\n", i);
            return false;
        }
        ports.push_back(line);
        modems.push_back(std::move(m));
    }
    std::vector<std::string> argv = {GANG, "--json", dir + "/gang.json"};
    argv.insert(argv.end(), ports.begin(), ports.end());
    argv.insert(argv.end(), {"--", "/Q", "/B=" + rate});
    testproc::Process gang;
    testproc::StartOptions o;
    o.out_path = dir + "/gang.out";
    o.err_path = dir + "/gang.err";
    uint64_t start = now_ms();
    if (!testproc::start(gang, argv, {"ORV_CLOCK=real"}, o)) return false;
    if (!gang.wait(1800000)) {
        std::fprintf(stderr, "gang_bench: the gang of %d did not end\n", n);
        return false;
    }
    f.ports = n;
    f.wall_s = (double)(now_ms() - start) / 1000.0;
    json::Value results;
    std::string error;
    if (!json::read(slurp(dir + "/gang.json"), results, error)) {
        std::fprintf(stderr, "gang_bench: %s/gang.json: %s\n", dir.c_str(), error.c_str());
        return false;
    }
    // The gang's own process: what wait4 gives for it counts its runs too.
    f.gang_cpu_ms = results.at("gang_cpu_ms").get<double>();
    f.gang_rss_kb = results.at("gang_max_rss_kb").get<double>();
    for (const json::Value& p : results.at("ports")) {
        if (p.at("ok").get<bool>()) ++f.good;
        f.cpu_ms.push_back(p.at("cpu_ms").get<double>());
        f.rss_kb.push_back(p.at("max_rss_kb").get<double>());
    }
    for (auto& m : modems) m->wait(30000);
    for (int i = 0; i < n; ++i) f.line_use.push_back(line_use_of(dir + "/modem-" + std::to_string(i) + ".trace"));
    return true;
}

double mean(const std::vector<double>& v) {
    double s = 0;
    for (double x : v) s += x;
    return v.empty() ? 0 : s / (double)v.size();
}

double most(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

double least(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes = {16, 32, 64};
    std::string rate = "115200";
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--ports" && i + 1 < argc) {
            sizes.clear();
            std::string list = argv[++i];
            for (size_t at = 0; at <= list.size();) {
                size_t comma = list.find(',', at);
                if (comma == std::string::npos) comma = list.size();
                int n = std::atoi(list.substr(at, comma - at).c_str());
                if (n > 0) sizes.push_back(n);
                at = comma + 1;
            }
        } else if (a == "--rate" && i + 1 < argc) {
            rate = argv[++i];
        } else if (a == "--keep") {
            keep = true;
        } else {
            std::fprintf(stderr, "usage: gang_bench [--ports 16,32,64] [--rate 115200] [--keep]\n");
            return 2;
        }
    }
    testproc::TempDir dir("gang-bench");
    if (keep) dir.keep_variable = "PATH"; // kept: PATH is always set
    Figures alone;
    if (!one_gang(1, rate, dir.path, alone)) return 1;
    std::printf("gang_bench at %s bit/s (flash written without delay); one download alone: %.1f s\n", rate.c_str(),
                alone.wall_s);
    std::printf("%5s %5s %8s %6s  %-26s  %-27s  %-23s\n", "ports", "good", "wall", "ratio", "line use % least/med/most",
                "CPU ms/port orv mean/most+gang", "peak KB/port orv mean/most+gang");
    bool met = true;
    for (int n : sizes) {
        Figures f;
        if (!one_gang(n, rate, dir.path, f)) return 1;
        std::printf("%5d %5d %7.1fs %6.3f  %7.2f %7.2f %7.2f     %8.0f %8.0f %7.1f     %7.0f %7.0f %6.0f\n", f.ports,
                    f.good, f.wall_s, f.wall_s / alone.wall_s, least(f.line_use), median(f.line_use), most(f.line_use),
                    mean(f.cpu_ms), most(f.cpu_ms), f.gang_cpu_ms / n, mean(f.rss_kb), most(f.rss_kb),
                    f.gang_rss_kb / n);
        std::fflush(stdout);
        if (f.good != n || least(f.line_use) < 99.0) met = false;
    }
    if (keep) std::printf("kept: %s\n", dir.path.c_str());
    return met ? 0 : 1;
}
