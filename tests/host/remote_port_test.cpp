// orv on a remote serial port (rfc2217:HOST:PORT) in real time: through
// Debian's ser2net to orv-modem's pty, and against a server of our own that
// misbehaves on order. Every process is started here and ended within a bound.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/host/line_fixtures.h"
#include "tests/support/two_programs.h"

namespace {

using namespace e2e;

const std::string SER2NET = ORV_SER2NET_PROGRAM;
const std::string FAULT_SERVER = ORV_FAULT_SERVER;

// A port on 127.0.0.1 that was free a moment ago; 0 if none could be had.
uint16_t free_port() {
    uint16_t port = 0;
    int s = linetest::loopback_socket(false, port);
    if (s < 0) return 0;
    ::close(s);
    return port;
}

// Whether something listens on 127.0.0.1:port, read from the kernel's
// table rather than by connecting (a connection would open the device).
bool listening(uint16_t port) {
    std::ifstream in("/proc/net/tcp");
    std::string line;
    char want[16];
    std::snprintf(want, sizeof want, "0100007F:%04X", (unsigned)port);
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string slot, local, remote, state;
        f >> slot >> local >> remote >> state;
        if (local == want && state == "0A") return true;
    }
    return false;
}

unsigned count_byte(const std::string& text, char byte) {
    unsigned n = 0;
    for (char c : text) n += c == byte ? 1u : 0u;
    return n;
}

// --------------------------------------------------------------- ser2net

// Debian's ser2net, one RFC 2217 connection on 127.0.0.1 for each pty
// given (ports[i] for ptys[i]), each device opened at 9,600 bit/s as the
// server's own default. Ended by the destructor.
struct Ser2net {
    Proc proc;
    std::vector<uint16_t> ports;
    bool started = false;

    // A port free a moment ago can be taken by another program before
    // ser2net binds it: other ports then, a few times.
    bool start_for(const std::string& dir, const std::vector<std::string>& ptys) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            ports.clear();
            std::ofstream yaml(dir + "/ser2net.yaml");
            yaml << "%YAML 1.1\n---\n";
            for (size_t i = 0; i < ptys.size(); ++i) {
                ports.push_back(free_port());
                if (ports.back() == 0) return false;
                yaml << "connection: &line" << i << "\n  accepter: telnet(rfc2217),tcp,127.0.0.1," << ports.back()
                     << "\n  connector: serialdev," << ptys[i] << ",9600n81,local\n";
            }
            yaml.close();
            start(proc, {SER2NET, "-n", "-u", "-c", dir + "/ser2net.yaml", "-P", dir + "/ser2net.pid"}, {}, dir,
                  "ser2net");
            started = true;
            uint64_t end = now_ms() + 5000;
            auto all_listening = [&] {
                for (uint16_t p : ports)
                    if (!listening(p)) return false;
                return true;
            };
            while (!all_listening() && !proc.poll() && now_ms() < end) pause_ms(20);
            if (all_listening()) return true;
            stop();
        }
        return false;
    }
    void stop() {
        if (!started) return;
        started = false;
        kill(proc.pid, SIGTERM);
        proc.wait(5000);
    }
    ~Ser2net() { stop(); }
};

class Ser2netDownload : public ::testing::TestWithParam<unsigned> {};

// A whole download through ser2net at the operator's rate: the rate
// changes of both handshakes reach the stand-in's pty as termios settings
// (it is given no rate of its own), both images arrive byte for byte, 0xFF
// bytes among them, and the configuration file is answered.
TEST_P(Ser2netDownload, EveryRateChangeReachesThePtyAndTheImagesArriveWhole) {
    ASSERT_EQ(access(SER2NET.c_str(), X_OK), 0) << SER2NET << " is missing: tools/test.sh installs ser2net";
    ASSERT_GT(count_byte(slurp(LOADER_IMAGE), '\xFF'), 0u) << "the loader image has no 0xFF byte to carry";
    ASSERT_GT(count_byte(slurp(CODE_IMAGE), '\xFF'), 0u) << "the code image has no 0xFF byte to carry";
    const std::string rate = std::to_string(GetParam());
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    std::ofstream(dir / "hvn.cfg") << "ATZ\r\nXYZ\r\n";

    Proc modem, orv;
    start(modem,
          {MODEM, "--pty", "--options", QUICK, "--trace", dir / "modem-trace.txt", "--verify-loader", LOADER_IMAGE,
           "--verify-code", CODE_IMAGE, "--timeout", "280"},
          {}, dir.path, "modem");
    std::string pty = where_modem_is(modem);
    ASSERT_FALSE(pty.empty()) << modem.stderr_text();

    Ser2net server;
    ASSERT_TRUE(server.start_for(dir.path, {pty}))
        << "ser2net does not listen: " << slurp(dir / "ser2net.out") << slurp(dir / "ser2net.err");
    const uint16_t port = server.ports[0];

    start(
        orv, {ORV, "/p", "/b=" + rate},
        {"ORV_CLOCK=real", "ORV_COM2=rfc2217:127.0.0.1:" + std::to_string(port), "ORV_TRACE=" + dir / "orv-trace.txt"},
        dir.path, "orv");
    ASSERT_TRUE(orv.wait(250000)) << "orv did not end";
    ASSERT_TRUE(modem.wait(15000)) << "orv-modem did not end";
    server.stop();

    std::string out = orv.stdout_text();
    std::string record = modem.stdout_text();
    EXPECT_EQ(orv.code(), 0) << out << orv.stderr_text();
    EXPECT_EQ(orv.stderr_text(), "orv: COM2 is wired to rfc2217:127.0.0.1:" + std::to_string(port) +
                                     " (a remote serial port, RFC 2217)\n");
    EXPECT_NE(out.find("  Modem reports successful download!"), std::string::npos) << out;
    EXPECT_EQ(modem.code(), 0) << record;
    EXPECT_NE(record.find("loader flash equals"), std::string::npos) << record;
    EXPECT_NE(record.find("code flash equals"), std::string::npos) << record;
    EXPECT_NE(record.find("heard garbled: 0"), std::string::npos) << record;
    EXPECT_NE(record.find("heard 2 characters sent at 19200 bit/s"), std::string::npos) << record;
    // Each handshake: the operator's rate, 19,200 for the sync byte, 9,600
    // for its echo, back again (ser2net's own 9600 on opening the pty may
    // come first, too briefly to be seen for certain).
    EXPECT_TRUE(std::regex_search(record, std::regex("rates the PC set on the pty: (9600 )?" + rate + " 19200 9600 " +
                                                     rate + " 19200 9600 " + rate + "\n")))
        << record;
    for (const char* l : {"configuration line: \"ATZ\"", "configuration line: \"XYZ\""})
        EXPECT_NE(record.find(l), std::string::npos) << l << "\n" << record;
    EXPECT_TRUE(std::regex_search(out, std::regex("Now running configuration file[\\s\\S]*OK[\\s\\S]*ERROR"))) << out;
    // The entry sequence came at the operator's rate, the sync byte went out
    // at 19,200 and its echo came back at 9,600, on the pty, in both
    // handshakes. Each pass is found by the stand-in's own account of the
    // entry sequence: its first byte may also be a byte of the loader
    // stream, and orv-modem may note the pty's rate only after the first
    // bytes it read at that rate are in the trace.
    std::vector<std::string> story;
    for (const char* pass : {"loader", "code"}) {
        story.insert(story.end(),
                     {
                         " MODEM EVENT entry sequence at " + rate + " bit/s, expecting the " + pass + " pass$",
                         " MODEM EVENT line set to 19200 bit/s by the PC$",
                         " MODEM R 0x51 19200$",
                         " MODEM EVENT line set to 9600 bit/s by the PC$",
                         " MODEM T 0x51 9600$",
                         " MODEM EVENT line set to " + rate + " bit/s by the PC$",
                     });
    }
    expect_story(lines_of(slurp(dir / "modem-trace.txt")), story);
}

INSTANTIATE_TEST_SUITE_P(RemotePort, Ser2netDownload, ::testing::Values(115200u, 38400u));

// A modem that hears everything and never answers, through ser2net, at
// every operator rate: the ready wait runs out, the sync byte still goes
// out at 19,200 bit/s (the server confirms that change on a line that has
// been idle for seconds), and the run ends as a failed handshake, not as
// a lost line. The rows run side by side, each with its own stand-in and
// connection: about ten seconds of line time in all.
TEST(RemotePort, ASilentModemEndsInAFailedHandshakeAtEveryRate) {
    ASSERT_EQ(access(SER2NET.c_str(), X_OK), 0) << SER2NET << " is missing: tools/test.sh installs ser2net";
    const unsigned rates[] = {9600, 19200, 38400, 57600, 115200};
    constexpr size_t ROWS = sizeof rates / sizeof rates[0];
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    Proc modems[ROWS], orvs[ROWS];
    std::vector<std::string> ptys;
    for (size_t i = 0; i < ROWS; ++i) {
        const std::string row = std::to_string(rates[i]);
        start(modems[i],
              {MODEM, "--pty", "--options", "silent", "--trace", dir / ("modem-trace-" + row + ".txt"), "--timeout",
               "60"},
              {}, dir.path, "modem-" + row);
        ptys.push_back(where_modem_is(modems[i]));
        ASSERT_FALSE(ptys.back().empty()) << modems[i].stderr_text();
    }
    Ser2net server;
    ASSERT_TRUE(server.start_for(dir.path, ptys))
        << "ser2net does not listen: " << slurp(dir / "ser2net.out") << slurp(dir / "ser2net.err");
    for (size_t i = 0; i < ROWS; ++i)
        start(orvs[i], {ORV, "/p", "/b=" + std::to_string(rates[i])},
              {"ORV_CLOCK=real", "ORV_COM2=rfc2217:127.0.0.1:" + std::to_string(server.ports[i])}, dir.path,
              "orv-" + std::to_string(rates[i]));
    for (size_t i = 0; i < ROWS; ++i) {
        SCOPED_TRACE(std::to_string(rates[i]) + " bit/s");
        ASSERT_TRUE(orvs[i].wait(40000)) << "orv did not end";
        ASSERT_TRUE(modems[i].wait(15000)) << "orv-modem did not end";
        EXPECT_EQ(orvs[i].code(), 15) << orvs[i].stdout_text() << orvs[i].stderr_text();
        EXPECT_EQ(orvs[i].stderr_text().find(" lost: "), std::string::npos) << orvs[i].stderr_text();
        EXPECT_NE(orvs[i].stdout_text().find("  ERROR(15) Handshake failed\n"), std::string::npos)
            << orvs[i].stdout_text();
        // The far end's own account: the entry sequence at the operator's
        // rate, then the sync byte at 19,200 bit/s.
        expect_story(lines_of(slurp(dir / ("modem-trace-" + std::to_string(rates[i]) + ".txt"))),
                     {" MODEM EVENT entry sequence at " + std::to_string(rates[i]) + " bit/s",
                      " MODEM R 0x51 19200$"});
    }
}

// ------------------------------------------------------ a server's faults

struct Fault {
    const char* mode;
    int exit_code;
    const char* reason;     // on standard error, after the address
    const char* server_saw; // in the server's own account
};

// Each fault ends orv within its bound with the documented code and a
// message naming the address and what went wrong; the server sees orv let
// go of the connection (or closed it itself).
TEST(RemotePort, AServerThatMisbehavesEndsTheRunClearly) {
    const Fault faults[] = {
        {"refuse", 78, ": the server refuses the COM-PORT option", "closed by the client"},
        {"silent", 78, ": no answer to the COM-PORT option", "closed by the client"},
        {"other-rate", 74, " lost: the server set 9600 bit/s when 19200 bit/s was asked", "closed by the client"},
        {"no-confirm", 74, " lost: the server did not confirm SET-BAUDRATE 19200 bit/s within 3 s",
         "closed by the client"},
        {"close", 74, " lost: the other end hung up", "closed by the server"},
    };
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.mode);
        TempDir dir;
        Proc server, orv;
        start(server, {"/usr/bin/env", "python3", FAULT_SERVER, f.mode}, {}, dir.path, "server");
        std::string port = where_modem_is(server);
        ASSERT_FALSE(port.empty()) << server.stderr_text();
        std::string address = "rfc2217:127.0.0.1:" + port;
        start(orv, {ORV, "/p", "/b=115200"}, {"ORV_CLOCK=real", "ORV_COM2=" + address}, dir.path, "orv");
        ASSERT_TRUE(orv.wait(20000)) << "orv hung";
        ASSERT_TRUE(server.wait(10000)) << "the server was never let go: " << server.stdout_text();
        EXPECT_EQ(orv.code(), f.exit_code) << orv.stdout_text() << orv.stderr_text();
        EXPECT_NE(orv.stderr_text().find(address + f.reason), std::string::npos) << orv.stderr_text();
        EXPECT_NE(server.stdout_text().find(f.server_saw), std::string::npos) << server.stdout_text();
        if (f.exit_code == 78) {
            EXPECT_EQ(orv.stdout_text(), "") << "the program ran";
        }
    }
}

// A server that takes its time to confirm: the bytes written before each
// rate change reach it before the change, and none written after it
// arrives until the change is confirmed. The server closes once the
// handshake is back at the operator's rate.
TEST(RemotePort, NoByteOvertakesAnUnconfirmedRateChange) {
    TempDir dir;
    Proc server, orv;
    start(server, {"/usr/bin/env", "python3", FAULT_SERVER, "slow"}, {}, dir.path, "server");
    std::string port = where_modem_is(server);
    ASSERT_FALSE(port.empty()) << server.stderr_text();
    start(orv, {ORV, "/p", "/b=115200"}, {"ORV_CLOCK=real", "ORV_COM2=rfc2217:127.0.0.1:" + port}, dir.path, "orv");
    ASSERT_TRUE(orv.wait(20000)) << "orv hung";
    ASSERT_TRUE(server.wait(10000));
    std::string seen = server.stdout_text();
    EXPECT_EQ(orv.code(), 74) << orv.stderr_text();
    // The line's own set-up, the operator's rate before any data, the sync
    // byte's rate after the whole entry sequence, the echo's after the sync.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(seen, m,
                                  std::regex("rate asked 9600 after 0 data bytes\n"
                                             "rate confirmed 9600\n"
                                             "rate asked 115200 after 0 data bytes\n"
                                             "rate confirmed 115200\n"
                                             "rate asked 19200 after ([0-9]+) data bytes\n"
                                             "rate confirmed 19200\n"
                                             "rate asked 9600 after ([0-9]+) data bytes\n"
                                             "rate confirmed 9600\n"
                                             "rate asked 115200 after ([0-9]+) data bytes\n"
                                             "rate confirmed 115200\n")))
        << seen;
    unsigned entry = (unsigned)std::stoul(m[1]), sync = (unsigned)std::stoul(m[2]);
    EXPECT_EQ(entry, 10u) << "the whole entry sequence, then the rate change\n" << seen;
    EXPECT_EQ(sync, entry + 1) << "the sync byte alone goes at 19200\n" << seen;
    EXPECT_EQ(std::stoul(m[3]), sync) << "nothing goes at 9600\n" << seen;
    EXPECT_NE(seen.find("data while unconfirmed 0\n"), std::string::npos) << seen;
}

} // namespace
