// Which far end hears the download: the rule that wires COM ports from the
// ORV_COMn settings, as an operator meets it. orv-modem on a pty stands for
// the modem on a USB adapter; the built-in stand-in is the other far end. No
// success may come from the stand-in unless the run asked for it, and
// standard error always says which line the port in use is.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "tests/support/two_programs.h"

namespace {

using namespace e2e;

// The stand-in, either one, refuses the modem's platform byte: a run ends
// 16 within a second of real time, and tells which far end answered.
const std::string REFUSED_PLATFORM = "platform=99";

const std::string STANDIN_NOTICE = "orv: COM2 is the built-in modem stand-in: no real modem is touched\n";

size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(Wiring, OnlyTheLineTheSettingsNameHearsTheDownload) {
    struct Case {
        const char* what;
        std::vector<std::string> env; // PTY: orv-modem's pty
        std::string port;             // the switch that chooses the port
        bool modem_hears;             // orv-modem heard the entry sequence
        size_t notices;               // times stderr says the stand-in is in use
        std::string said;             // and what else it says
        int exit_code;
    } cases[] = {
        {.what = "no ORV_COMn: the demonstration",
         .env = {"ORV_CLOCK=virtual"},
         .port = "/C=2",
         .modem_hears = false,
         .notices = 2,
         .said = "",
         .exit_code = 0},
        {.what = "no ORV_COMn, /C=1",
         .env = {"ORV_CLOCK=virtual"},
         .port = "/C=1",
         .modem_hears = false,
         .notices = 0,
         .said =
             "orv: COM1 is wired to nothing: no ORV_COM1 setting names its line; set ORV_COM1 to the modem's serial "
             "device",
         .exit_code = 78},
        {.what = "ORV_COM3=none, /C=3: no UART, as on a PC",
         .env = {"ORV_CLOCK=virtual", "ORV_COM3=none"},
         .port = "/C=3",
         .modem_hears = false,
         .notices = 0,
         .said = "orv: there is no UART at COM3 (ORV_COM3=none): nothing will answer\n",
         .exit_code = 15},
        {.what = "ORV_COM2=open, /C=2: a UART whose line nothing answers",
         .env = {"ORV_CLOCK=virtual", "ORV_COM2=open"},
         .port = "/C=2",
         .modem_hears = false,
         .notices = 0,
         .said = "orv: COM2 is a UART whose line nothing answers (ORV_COM2=open)\n",
         .exit_code = 15},
        {.what = "ORV_COM1 a pty, /C left at 2",
         .env = {"ORV_COM1=PTY"},
         .port = "/B=115200",
         .modem_hears = false,
         .notices = 0,
         .said = "orv: COM2 is wired to nothing: no ORV_COM2 setting names its line; ORV_COM1=PTY is set: give /C=1 to "
                 "download through it",
         .exit_code = 78},
        {.what = "ORV_COM2 a pty",
         .env = {"ORV_COM2=PTY"},
         .port = "/C=2",
         .modem_hears = true,
         .notices = 0,
         .said = "orv: COM2 is wired to PTY (a pseudo-terminal)\n",
         .exit_code = 16},
        {.what = "ORV_COM2=modem beside ORV_COM1 a pty",
         .env = {"ORV_COM1=PTY", "ORV_COM2=modem:" + QUICK + "," + REFUSED_PLATFORM},
         .port = "/C=2",
         .modem_hears = false,
         .notices = 2,
         .said = "",
         .exit_code = 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        Proc modem;
        start(modem,
              {MODEM, "--pty", "--rate", "115200", "--options", QUICK + "," + REFUSED_PLATFORM, "--trace",
               dir / "modem-trace.txt", "--timeout", "200"},
              {}, dir.path, "modem");
        const std::string pty = where_modem_is(modem);
        ASSERT_FALSE(pty.empty()) << modem.stderr_text();
        auto with_pty = [&](std::string s) {
            for (size_t at = s.find("PTY"); at != std::string::npos; at = s.find("PTY", at + pty.size()))
                s.replace(at, 3, pty);
            return s;
        };
        std::vector<std::string> env;
        for (const std::string& e : c.env) env.push_back(with_pty(e));
        Proc orv;
        start(orv, {ORV, "/P", "/B=115200", c.port}, env, dir.path, "orv");
        // Before the wiring rule, the second case downloaded to the stand-in
        // for 80 s and ended 0.
        ASSERT_TRUE(orv.wait(150000)) << "orv did not end";
        const std::string err = orv.stderr_text();
        EXPECT_EQ(orv.code(), c.exit_code) << orv.stdout_text() << err;
        EXPECT_EQ(count_of(err, STANDIN_NOTICE), c.notices) << err;
        if (c.notices) {
            EXPECT_EQ(err.find(STANDIN_NOTICE), 0u) << "said first, before anything else: " << err;
            EXPECT_EQ(err.rfind(STANDIN_NOTICE) + STANDIN_NOTICE.size(), err.size()) << "said last: " << err;
        }
        EXPECT_NE(err.find(with_pty(c.said)), std::string::npos) << err;
        if (c.exit_code == 0) {
            EXPECT_NE(orv.stdout_text().find("Modem reports successful download!"), std::string::npos);
        }
        kill(modem.pid, SIGTERM);
        ASSERT_TRUE(modem.wait(10000)) << "orv-modem did not end";
        const std::string heard = modem.stdout_text();
        const bool modem_heard = slurp(dir / "modem-trace.txt").find(" MODEM R 0x") != std::string::npos;
        EXPECT_EQ(modem_heard, c.modem_hears) << heard;
    }
}

} // namespace
