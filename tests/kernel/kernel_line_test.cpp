// orv on the kernel's own serial drivers: Debian's kernel, booted under
// QEMU (TCG) from an initramfs made of busybox and the built orv-small (the
// program with the small test images, as orv), drives QEMU's 16550A with
// its 8250 driver (/dev/ttyS1) and QEMU's FTDI adapter behind an xHCI
// controller with ftdi_sio (/dev/ttyUSB0). QEMU carries every rate the
// guest sets onto a host pty, where orv-modem, paced at that rate, is the
// modem. Each row is one boot; the guest's init runs one orv
// command and reports its output and exit code on the console.
//
// The rate checks are the far end's own: orv-modem reads the rate from the
// pty's settings as each byte comes and goes, so a sync byte that reaches it
// before the pty shows 19,200 is heard at the old rate, and an echo it sends
// before the pty shows 9,600 is one the PC's UART would garble.
//
// Kinder than hardware: QEMU's UART hands each byte to the host the moment
// the driver writes it (a 16550A shifts it out over a character time, and
// its FIFO holds up to 16), QEMU's adapter has no latency timer (an FTDI chip
// holds what it received up to 16 ms before the host sees it: an XOFF
// comes that much later), and the line has no noise.
#include <gtest/gtest.h>

#include "tests/support/trace_follower.h"
#include "tests/support/two_programs.h"

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace e2e;

const std::string GUEST_DIR = ORV_GUEST_DIR; // initramfs.cpio and KERNEL, made by make_guest.sh
const std::string QEMU_PROGRAM = ORV_QEMU_PROGRAM;

// The modem's small receive buffer: 24 bytes between its XOFF and overflow.
const std::string SMALL_BUFFER = "buffer=64,highwater=40,lowwater=10";
constexpr long LARGEST_AFTER_XOFF = 16;
// A boot and a good download of the small images take about 13 s at 115,200
// bit/s and 40 s at 9,600 on an idle host; a loaded one takes longer.
constexpr uint64_t GUEST_LIMIT_MS = 240000;

enum class Driver { Uart8250, FtdiSio };

struct DriverWiring {
    const char* device;   // in the guest
    const char* qemu_bus; // what QEMU puts between the guest and the pty
};

DriverWiring wiring(Driver d) {
    if (d == Driver::Uart8250) return {"ttyS1", "isa-serial,chardev=line,index=1"};
    return {"ttyUSB0", "usb-serial,chardev=line"};
}

bool realtime_allowed() {
    static const bool allowed = std::system("/usr/bin/chrt -f 10 /bin/true >/dev/null 2>&1") == 0;
    return allowed;
}

// What one boot of the guest came to. fault names what kept orv from
// running or reporting (QEMU missing, no boot, a module, no device); empty
// when the guest reported orv's exit code.
struct GuestRun {
    std::string fault;
    std::string console;
    int orv_code = -1;
    std::string orv_out;
};

std::string last_lines(const std::string& text, size_t n) {
    std::vector<std::string> lines = lines_of(text);
    std::string out;
    for (size_t i = lines.size() > n ? lines.size() - n : 0; i < lines.size(); ++i) out += "  " + lines[i] + "\n";
    return out;
}

// The guest's own report, from its console: what orv printed and its exit
// code, or what went wrong before.
void read_console(GuestRun& g) {
    std::string text;
    for (char c : g.console)
        if (c != '\r') text += c;
    const std::string tail = last_lines(text, 15);
    if (text.find("orv-guest: booted") == std::string::npos) {
        g.fault = "the guest did not boot (its init never reported); the console's last lines:\n" + tail;
        return;
    }
    std::smatch m;
    if (std::regex_search(text, m, std::regex("orv-guest: (module \\S+ did not load: [^\n]*)"))) {
        g.fault = "a driver module did not load: " + m[1].str();
        return;
    }
    if (std::regex_search(text, m, std::regex("orv-guest: (no device [^\n]*)"))) {
        g.fault = "the guest's line never appeared: " + m[1].str() + "\n" + tail;
        return;
    }
    const size_t begins = text.find("orv-guest: output begins\n");
    const size_t ends = text.find("orv-guest: output ends\n");
    if (!std::regex_search(text, m, std::regex("orv-guest: exit code (\\d+)")) || begins == std::string::npos ||
        ends == std::string::npos) {
        g.fault = "the guest booted, but orv's exit code never came; the console's last lines:\n" + tail;
        return;
    }
    g.orv_code = std::stoi(m[1].str());
    const size_t from = begins + std::string("orv-guest: output begins\n").size();
    g.orv_out = text.substr(from, ends - from);
}

bool runnable(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

struct BootOptions {
    std::string extra; // more words for the kernel's command line
    std::string qemu = QEMU_PROGRAM;
    bool device = true; // QEMU's UART or adapter is there
};

// Boots the guest once, its line wired to the host pty (or to nothing, for
// a guest that never reaches its line), and waits for it to end.
GuestRun boot_guest(const TempDir& dir, const std::string& name, Driver d, const std::string& pty,
                    const std::string& orv_args, const BootOptions& o = {}) {
    GuestRun g;
    if (!runnable(o.qemu)) {
        g.fault = "QEMU is missing: " + o.qemu + " cannot be run (install qemu-system-x86)";
        return g;
    }
    const std::string initramfs = GUEST_DIR + "/initramfs.cpio";
    std::string kernel = slurp(GUEST_DIR + "/KERNEL");
    while (!kernel.empty() && kernel.back() == '\n') kernel.pop_back();
    if (kernel.empty() || access(initramfs.c_str(), R_OK) != 0) {
        g.fault = "no guest in " + GUEST_DIR + ": the test kernel.guest_image makes it (make_guest.sh)";
        return g;
    }
    const DriverWiring w = wiring(d);
    const std::string console = dir / (name + "-console.txt");
    std::vector<std::string> argv = {o.qemu,
                                     "-accel",
                                     "tcg",
                                     "-m",
                                     "256M",
                                     "-nodefaults",
                                     "-display",
                                     "none",
                                     "-no-reboot",
                                     "-kernel",
                                     kernel,
                                     "-initrd",
                                     initramfs,
                                     "-append",
                                     "console=ttyS0 quiet panic=-1 orvline=" + std::string(w.device) +
                                         " orvargs=" + orv_args + (o.extra.empty() ? "" : " " + o.extra),
                                     "-chardev",
                                     "file,id=console,path=" + console,
                                     "-device",
                                     "isa-serial,chardev=console,index=0"};
    if (d == Driver::FtdiSio) argv.insert(argv.end(), {"-device", "qemu-xhci"});
    if (o.device)
        argv.insert(argv.end(),
                    {"-chardev", pty.empty() ? "null,id=line" : "serial,id=line,path=" + pty, "-device", w.qemu_bus});
    Proc vm;
    start(vm, argv, {}, dir.path, name + "-qemu");
    const bool ended = vm.wait(GUEST_LIMIT_MS);
    g.console = slurp(console);
    read_console(g);
    if (!ended && g.fault.empty() && g.orv_code < 0)
        g.fault = "the guest did not end within " + std::to_string(GUEST_LIMIT_MS / 1000) + " s";
    if (g.orv_code < 0 && vm.code() != 0)
        g.fault += "\nQEMU ended " + std::to_string(vm.code()) + ": " + vm.stderr_text();
    return g;
}

// orv-modem on a pty of its own, paced at the rates the pty shows.
bool start_modem(Proc& modem, const TempDir& dir, const std::string& name, const std::string& rate,
                 const std::string& options, std::string& pty) {
    std::vector<std::string> argv = {MODEM,
                                     "--pty",
                                     "--rate",
                                     rate,
                                     "--options",
                                     options,
                                     "--trace",
                                     dir / (name + "-modem-trace.txt"),
                                     "--verify-loader",
                                     LOADER_IMAGE,
                                     "--verify-code",
                                     CODE_IMAGE,
                                     "--timeout",
                                     "300"};
    if (realtime_allowed()) argv.insert(argv.begin(), {"/usr/bin/chrt", "-f", "10"});
    start(modem, argv, {}, dir.path, name + "-modem");
    pty = where_modem_is(modem);
    return pty.rfind("/dev/", 0) == 0;
}

long number_after(const std::string& text, const std::string& key) {
    size_t at = text.find(key);
    if (at == std::string::npos) return -1;
    return std::strtol(text.c_str() + at + key.size(), nullptr, 10);
}

// The handshake's rates as the far end saw them in the pty's settings, pass
// by pass: the entry sequence at the operator's rate, the sync byte heard
// once the pty showed 19,200, the echo sent once it showed 9,600, and the
// pass number heard back at the operator's rate. A byte that reached the pty
// before its rate puts its line ahead of the rate's in the trace.
void expect_rate_switches(const std::vector<std::string>& lines, uint32_t rate, int passes, bool answered) {
    const std::string r = std::to_string(rate);
    std::vector<std::string> story = {" MODEM EVENT line set to " + r + " bit/s by the PC$",
                                      " MODEM R 0x1B " + r + "$"};
    const char* pass_numbers[] = {"0x02", "0x04"};
    for (int p = 0; p < passes; ++p) {
        story.push_back(" MODEM EVENT line set to 19200 bit/s by the PC$");
        story.push_back(" MODEM R 0x51 19200$");
        story.push_back(" MODEM EVENT line set to 9600 bit/s by the PC$");
        if (!answered) break;
        story.push_back(" MODEM T 0x51 9600$");
        // At an operator's rate of 9,600 the pty keeps the echo's.
        if (rate != 9600) story.push_back(" MODEM EVENT line set to " + r + " bit/s by the PC$");
        story.push_back(std::string(" MODEM R ") + pass_numbers[p] + " " + r + "$");
    }
    expect_story(lines, story);
}

enum class FarEnd { Stays, Unplugged };

struct Row {
    std::string name;
    Driver driver;
    uint32_t rate;
    std::string options; // orv-modem's
    int orv_code;
    const char* orv_says;      // in orv's output
    const char* modem_ordered; // orv-modem's record: "as ordered: ..."
    int passes;                // handshakes the far end sees through
    bool answered;             // the far end echoes the sync byte
    bool holds;                // the far end holds the PC with XOFF
    FarEnd far_end = FarEnd::Stays;
};

[[maybe_unused]] void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

// One row: the guest booted once against orv-modem with the row's options.
void run_row(const Row& row) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string rate = std::to_string(row.rate);
    Proc modem;
    std::string pty;
    ASSERT_TRUE(start_modem(modem, dir, "run", rate, row.options, pty)) << modem.stderr_text();

    // Unplugged: the modem's pty is closed in the middle of the code stream.
    std::thread unplug;
    bool unplugged = false;
    if (row.far_end == FarEnd::Unplugged)
        unplug = std::thread([&] {
            testtrace::TraceFollower follow(dir / "run-modem-trace.txt");
            const std::regex erased(" MODEM T 0x16 ");
            int erases = 0;
            unsigned long heard = 0;
            std::string l;
            const uint64_t limit = now_ms() + GUEST_LIMIT_MS;
            while (now_ms() < limit && !modem.poll()) {
                bool any = false;
                while (follow.next(l)) {
                    any = true;
                    if (std::regex_search(l, erased)) ++erases;
                    else if (erases == 2 && l.find(" MODEM R 0x") != std::string::npos && ++heard == 8000) {
                        kill(modem.pid, SIGKILL);
                        unplugged = true;
                        return;
                    }
                }
                if (!any) pause_ms(5);
            }
        });

    GuestRun g = boot_guest(dir, "run", row.driver, pty, "/P,/Q,/B=" + rate);
    if (unplug.joinable()) unplug.join();
    ASSERT_TRUE(g.fault.empty()) << g.fault;
    EXPECT_EQ(g.orv_code, row.orv_code) << g.orv_out;
    EXPECT_NE(g.orv_out.find(row.orv_says), std::string::npos) << g.orv_out;
    // orv names the device it downloads through before anything else, and
    // the USB adapter by the words its driver gives sysfs (QEMU's own).
    const std::string wired = std::string("orv: COM2 is wired to /dev/") + wiring(row.driver).device +
                              (row.driver == Driver::FtdiSio ? ": QEMU QEMU USB SERIAL, serial number " : "\n");
    EXPECT_EQ(g.orv_out.rfind(wired, 0), 0u) << g.orv_out;
    // The handshakes were over, and their lines in the far end's trace, before it was unplugged.
    const std::vector<std::string> far_trace = lines_of(slurp(dir / "run-modem-trace.txt"));
    expect_rate_switches(far_trace, row.rate, row.passes, row.answered);
    if (row.far_end == FarEnd::Unplugged) {
        ASSERT_TRUE(unplugged) << "the far end was never unplugged\n" << g.orv_out;
        return; // the far end's record ended with it
    }
    ASSERT_TRUE(modem.wait(20000)) << "orv-modem did not end";
    const std::string record = modem.stdout_text();
    EXPECT_EQ(modem.code(), 0) << record;
    EXPECT_NE(record.find(std::string("as ordered: ") + row.modem_ordered), std::string::npos) << record;
    EXPECT_NE(record.find("heard garbled: 0"), std::string::npos) << record;
    if (row.orv_code == 0) {
        EXPECT_NE(record.find("loader flash equals"), std::string::npos) << record;
        EXPECT_NE(record.find("code flash equals"), std::string::npos) << record;
    }
    EXPECT_NE(record.find("heard " + std::to_string(row.passes) + " characters sent at 19200 bit/s"), std::string::npos)
        << record;
    const long xoffs = number_after(record, ", XOFF ");
    if (row.holds) {
        EXPECT_GT(xoffs, 0) << "the modem never held the PC: nothing was tested\n" << record;
    }
    const long after = number_after(record, "bytes after XOFF: largest ");
    ASSERT_GE(after, 0) << "no count in the record\n" << record;
    EXPECT_LE(after, LARGEST_AFTER_XOFF) << record.substr(0, 3000);
    ::testing::Test::RecordProperty("largest_bytes_after_xoff_" + row.name, std::to_string(after));
}

const std::string QUICK_SMALL = QUICK + "," + SMALL_BUFFER;

// A good download, the ordered XOFF held 300 ms a third of the way into the
// code stream.
[[maybe_unused]] Row good_download(Driver d, const std::string& driver, uint32_t rate) {
    return {.name = driver + "GoodDownload" + std::to_string(rate),
            .driver = d,
            .rate = rate,
            .options = QUICK_SMALL + ",xoff-code=300@8000",
            .orv_code = 0,
            .orv_says = "  Modem reports successful download!",
            .modem_ordered = "a whole download",
            .passes = 2,
            .answered = true,
            .holds = true};
}

[[maybe_unused]] std::vector<Row> side_by_side_rows() {
    std::vector<Row> rows;
    for (auto [d, driver_name] : {std::pair{Driver::Uart8250, "Uart8250"}, std::pair{Driver::FtdiSio, "FtdiSio"}}) {
        // clang before 16 cannot capture a structured binding in a lambda.
        const char* driver = driver_name;
        auto named = [driver](const char* what) { return std::string(driver) + what; };
        rows.push_back({.name = named("SilentModem57600"),
                        .driver = d,
                        .rate = 57600,
                        .options = "silent",
                        .orv_code = 15,
                        .orv_says = "  ERROR(15) Handshake failed",
                        .modem_ordered = "the loader-pass handshake to fail",
                        .passes = 1,
                        .answered = false,
                        .holds = false});
        rows.push_back({.name = named("MidStream25"),
                        .driver = d,
                        .rate = 115200,
                        .options = QUICK_SMALL + ",fail-code=25@12000",
                        .orv_code = 25,
                        .orv_says = "  ERROR(25) Modem reports bad CRC",
                        .modem_ordered = "the code stream to end with byte 25",
                        .passes = 2,
                        .answered = true,
                        .holds = false});
        // At 9,600 bit/s a few milliseconds' delay on the host (its pty's
        // worker, QEMU's threads) is a few characters, beside the rest of the
        // suite too.
        rows.push_back(good_download(d, driver, 9600));
        rows.push_back({.name = named("XoffNeverReleased9600"),
                        .driver = d,
                        .rate = 9600,
                        .options = QUICK_SMALL + ",xoff-code=forever@3000",
                        .orv_code = 13,
                        .orv_says = "  ERROR(13) Modem not responding",
                        .modem_ordered = "the code stream to stall under XOFF",
                        .passes = 2,
                        .answered = true,
                        .holds = true});
    }
    // orv-modem's pty closed mid-stream. QEMU unplugs its USB adapter, and
    // the guest's orv finds its line gone. The 16550A stays: like a
    // motherboard port whose cable is pulled it cannot tell, and orv hears
    // nothing more, as from a modem that stopped answering.
    rows.push_back({.name = "Uart8250FarEndUnplugged",
                    .driver = Driver::Uart8250,
                    .rate = 115200,
                    .options = QUICK_SMALL,
                    .orv_code = 13,
                    .orv_says = "  ERROR(13) Modem not responding",
                    .modem_ordered = "",
                    .passes = 2,
                    .answered = true,
                    .holds = false,
                    .far_end = FarEnd::Unplugged});
    rows.push_back({.name = "FtdiSioFarEndUnplugged",
                    .driver = Driver::FtdiSio,
                    .rate = 115200,
                    .options = QUICK_SMALL,
                    .orv_code = 74,
                    .orv_says = "orv: line /dev/ttyUSB0 lost: ",
                    .modem_ordered = "",
                    .passes = 2,
                    .answered = true,
                    .holds = false,
                    .far_end = FarEnd::Unplugged});
    return rows;
}

#if ORV_KERNEL_ROWS == 1
class KernelLine : public ::testing::TestWithParam<Row> {};

TEST_P(KernelLine, EndsAsOverAPtyWithTheRatesAtTheFarEnd) { run_row(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Guest, KernelLine, ::testing::ValuesIn(side_by_side_rows()),
                         [](const ::testing::TestParamInfo<Row>& i) { return i.param.name; });

// The lane never passes empty: each way a guest can fail to run orv is told
// apart and named.
TEST(KernelGuest, WhatKeepsOrvFromRunningIsNamed) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    BootOptions no_qemu_here;
    no_qemu_here.qemu = "/nonexistent/qemu-system-x86_64";
    GuestRun no_qemu = boot_guest(dir, "no-qemu", Driver::Uart8250, "", "/?", no_qemu_here);
    EXPECT_NE(no_qemu.fault.find("QEMU is missing"), std::string::npos) << no_qemu.fault;

    // An init that is not there: the kernel panics and the guest ends at once.
    GuestRun no_boot = boot_guest(dir, "no-boot", Driver::Uart8250, "", "/?", {.extra = "rdinit=/nonexistent"});
    EXPECT_NE(no_boot.fault.find("the guest did not boot"), std::string::npos) << no_boot.fault;
    EXPECT_EQ(no_boot.orv_code, -1);

    // The kernel refuses ftdi_sio.
    GuestRun no_module =
        boot_guest(dir, "no-module", Driver::FtdiSio, "", "/?", {.extra = "module_blacklist=ftdi_sio"});
    EXPECT_NE(no_module.fault.find("a driver module did not load: module ftdi_sio did not load"), std::string::npos)
        << no_module.fault << no_module.console;

    // The drivers load, but QEMU has no adapter on its bus.
    BootOptions no_adapter;
    no_adapter.device = false;
    GuestRun no_device = boot_guest(dir, "no-device", Driver::FtdiSio, "", "/?", no_adapter);
    EXPECT_NE(no_device.fault.find("the guest's line never appeared: no device /dev/ttyUSB0"), std::string::npos)
        << no_device.fault;

    // And a guest that runs orv reports what it printed and its code.
    GuestRun usage = boot_guest(dir, "usage", Driver::Uart8250, "", "/?");
    ASSERT_TRUE(usage.fault.empty()) << usage.fault;
    EXPECT_EQ(usage.orv_code, 3) << usage.console;
    EXPECT_NE(usage.orv_out.find("Usage :"), std::string::npos) << usage.orv_out;
}

#else
// The good downloads at 115,200 bit/s through both drivers at once, and
// alone: the XOFF's way to the guest's orv passes the host pty's worker and
// QEMU's threads, which the rest of the suite delays by milliseconds: at
// this rate more than 16 characters, at times more than the modem's small
// buffer has room for after its XOFF.
TEST(KernelLineAlone, GoodDownloadsAt115200ThroughBothDriversAtOnce) {
    std::thread ftdi([] { run_row(good_download(Driver::FtdiSio, "FtdiSio", 115200)); });
    run_row(good_download(Driver::Uart8250, "Uart8250", 115200));
    ftdi.join();
}
#endif

} // namespace
