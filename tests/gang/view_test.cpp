// What the operator sees: the live rows and their redraw on a terminal,
// the plain lines elsewhere, and how a run's end is settled.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "gang/port_run.h"
#include "gang/view.h"

namespace {

using gang::PortRun;

PortRun running(const std::string& port, const std::string& phase, const std::string& stream, int percent) {
    PortRun r;
    r.name = {"", port, port};
    r.running = true;
    r.start_ms = 1000;
    r.report.started = true;
    r.report.phase = phase;
    r.report.stream = stream;
    r.report.percent = percent;
    r.report.rate = 115200;
    return r;
}

// The exit code sits in the second byte: 25 gives 6400.
int wait_status_exit(int code) { return (code & 0xFF) << 8; } // as wait() gives it
// A death by signal leaves the signal's number in the low bits and the exit byte zero, so the
// number alone is the status.
int wait_status_signal(int sig) { return sig; }

// Counts characters, not bytes, by passing over UTF-8 continuation bytes, which have 10 as their
// top two bits. A dash of three bytes counts once. That equals the width on screen for the text
// used here.
size_t columns(const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

TEST(LiveRows, EachRowShowsPortPhaseBarPercentRateTimeAndResult) {
    std::vector<PortRun> runs = {running("/dev/ttyUSB0", "code", "code", 50),
                                 running("/dev/ttyUSB1", "reset-wait", "loader", 100),
                                 running("tcp:10.0.0.7:4001", "", "", -1)};
    // A rate of 0 means none is known, and the row then shows a dash in its place.
    runs[2].report.rate = 0;
    // The arguments after the runs are the current time, then the width and height of the
    // terminal. 83000 ms after the start is 1:23.
    std::vector<std::string> rows = gang::live_rows(runs, 1000 + 83000, 120, 40);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_NE(rows[0].find("port"), std::string::npos);
    EXPECT_NE(rows[0].find("result"), std::string::npos);
    // Half the code: half the cells; 1:23 since its start.
    EXPECT_NE(rows[1].find("/dev/ttyUSB0"), std::string::npos);
    EXPECT_NE(rows[1].find(" code "), std::string::npos);
    // The bar has twenty cells, so 50 % fills ten.
    EXPECT_NE(rows[1].find("[##########..........]  50% 115200 1:23"), std::string::npos) << rows[1];
    // Between the streams the bar stands empty: the loader's 100 % is not the code's.
    EXPECT_NE(rows[2].find("reset-wait"), std::string::npos);
    // The run is in reset-wait while its last progress belongs to the loader. As phase and stream
    // differ, the 100 is not drawn.
    EXPECT_NE(rows[2].find("[....................]   0%"), std::string::npos) << rows[2];
    // No report line yet: starting, no rate known.
    EXPECT_NE(rows[3].find("starting"), std::string::npos);
    // The rate is set to the right in six columns, the width of 115200, so the dash stands under
    // the last digit.
    EXPECT_NE(rows[3].find("0%      -"), std::string::npos) << rows[3];
    // The columns line up under the header.
    size_t at = rows[0].find("time");
    // All three runs started together and show the same time, so finding it at one position in
    // each row proves the columns before it are equally wide.
    for (size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(rows[i].find("1:23"), at) << rows[i];
}

TEST(LiveRows, FinishedRowsSayHowTheyEnded) {
    PortRun good = running("/dev/ttyUSB0", "config", "code", 100);
    good.running = false;
    good.finished = true;
    good.ok = true;
    good.end_ms = 1000 + 70000;
    PortRun bad = running("/dev/ttyUSB1", "code", "code", 46);
    bad.running = false;
    bad.finished = true;
    bad.exit_code = 25;
    bad.status = "ERROR(25) Modem reports bad CRC";
    bad.sentence = "the modem stopped the stream with 25 after 150,001 bytes of the modem code";
    bad.end_ms = 1000 + 35000;
    std::vector<std::string> rows = gang::live_rows({good, bad}, 1000 + 99000, 140, 40);
    EXPECT_NE(rows[1].find("done"), std::string::npos);
    EXPECT_NE(rows[1].find("100% 115200 1:10    ok"), std::string::npos) << rows[1];
    // A failed row keeps the bar where the stream stopped, and its time stops with it.
    EXPECT_NE(rows[2].find("failed"), std::string::npos);
    EXPECT_NE(rows[2].find("[#########...........]  46% 115200 0:35    FAILED 25"), std::string::npos) << rows[2];
    // Its reason under it.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[3], "    the modem stopped the stream with 25 after 150,001 bytes of the modem code");
}

// A good run whose modem did not take a configuration line: ok, and the
// sentence under it; a stopped one has no reason under it.
TEST(LiveRows, AGoodRunWithANoteShowsItUnderItsRow) {
    PortRun noted = running("modem:config=mute", "config", "code", 100);
    noted.running = false;
    noted.finished = true;
    noted.ok = true;
    noted.noted = true;
    noted.sentence = "the download went through; the modem answered none of 2 configuration lines";
    PortRun stopped = running("modem", "code", "code", 40);
    stopped.running = false;
    stopped.finished = true;
    stopped.stopped = true;
    stopped.sentence = "stopped: the gang was told to stop (SIGINT)";
    std::vector<std::string> rows = gang::live_rows({noted, stopped}, 5000, 120, 10);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[1].substr(rows[1].size() - 12), "ok, see note") << rows[1];
    EXPECT_EQ(rows[2], "    " + noted.sentence);
    EXPECT_EQ(rows[3].substr(rows[3].size() - 7), "stopped") << rows[3];
}

TEST(LiveRows, RowsNeverPassTheWidthAndLongNamesKeepTheirEnds) {
    PortRun r = running("/dev/serial/by-path/pci-0000:00:14.0-usb-0:3.4.2:1.0-port0", "handshake-loader", "", -1);
    r.finished = true;
    r.running = false;
    r.exit_code = 74;
    r.status = "orv: ORV_COM2=/dev/serial/by-path/...: the device went away";
    r.sentence = "the line went away \xE2\x80\x94 unplugged during the handshake";
    for (int width : {20, 40, 59, 79, 100}) {
        std::vector<std::string> rows = gang::live_rows({r}, 5000, width, 10);
        for (const std::string& row : rows) EXPECT_LE(columns(row), (size_t)width) << row;
    }
    // At a normal width the middle gives way: its start and its end stay.
    std::vector<std::string> rows = gang::live_rows({r}, 5000, 79, 10);
    EXPECT_EQ(rows[1].rfind("/dev/se", 0), 0u) << rows[1];
    EXPECT_NE(rows[1].find("..."), std::string::npos) << rows[1];
    EXPECT_NE(rows[1].find("-port0 "), std::string::npos) << rows[1];
    EXPECT_NE(rows[1].find("FAILED 74"), std::string::npos) << rows[1];
    // With room, the whole name.
    rows = gang::live_rows({r}, 5000, 200, 10);
    EXPECT_NE(rows[1].find("/dev/serial/by-path/pci-0000:00:14.0-usb-0:3.4.2:1.0-port0 "), std::string::npos)
        << rows[1];
}

// At 80 and 60 columns (the width less the cursor's column) every row keeps
// its whole result: the bar, the name and then the rate give way first.
TEST(LiveRows, AtNormalWidthsEveryRowKeepsItsResult) {
    std::vector<PortRun> runs;
    const char* names[] = {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KXYZ1-if00-port0",
                           "/dev/serial/by-id/usb-Prolific_Technology_Inc._USB-Serial_Controller_D-if00-port0",
                           "modem", "tcp:10.0.0.7:4001"};
    for (const char* n : names) {
        runs.push_back(running(n, "code", "code", 73));
        runs.back().end_ms = 1000 + 83000;
    }
    runs[0].running = false;
    runs[0].finished = true;
    runs[0].ok = true;
    runs[1].running = false;
    runs[1].finished = true;
    runs[1].exit_code = 25;
    runs[1].sentence = "the modem stopped the stream with 25 after 150,001 bytes of the modem code: a CRC error in "
                       "record 7,146, which a second download usually mends";
    runs[2].running = false;
    runs[2].finished = true;
    runs[2].stopped = true;
    runs[2].exit_code = 143;
    runs[3].report.rate = 115200;
    const std::vector<std::string> results = {"ok", "FAILED 25", "stopped", ""};
    for (int columns_of_terminal : {80, 60}) {
        int width = columns_of_terminal - 1;
        std::vector<std::string> rows = gang::live_rows(runs, 1000 + 83000, width, 24);
        std::vector<std::string> port_rows;
        for (size_t i = 1; i < rows.size(); ++i) {
            EXPECT_LE(columns(rows[i]), (size_t)width) << rows[i];
            if (rows[i].rfind("    ", 0) != 0) port_rows.push_back(rows[i]);
        }
        ASSERT_EQ(port_rows.size(), runs.size()) << columns_of_terminal;
        for (size_t i = 0; i < runs.size(); ++i) {
            const std::string& row = port_rows[i];
            if (!results[i].empty()) {
                EXPECT_EQ(row.substr(row.size() - results[i].size()), results[i]) << columns_of_terminal << ": " << row;
            }
            EXPECT_NE(row.find(i == 0 ? "100%" : "73%"), std::string::npos) << row;
            EXPECT_NE(row.find("1:23"), std::string::npos) << row;
        }
        // The reason wraps under its row at word boundaries: each piece is whole words of it.
        std::string joined;
        for (const std::string& r : rows)
            if (r.rfind("    ", 0) == 0) joined += (joined.empty() ? "" : " ") + r.substr(4);
        EXPECT_EQ(joined, runs[1].sentence) << columns_of_terminal;
    }
}

// A port's name and a sentence with control characters: escaped, so a
// name cannot move the cursor, ring the bell or break a line.
TEST(LiveRows, ControlCharactersInNamesAndSentencesAreEscaped) {
    PortRun r = running("/dev/evil\x1b[2J\x07\nname\xFF\xFE", "code", "code", 10);
    r.running = false;
    r.finished = true;
    r.exit_code = 25;
    r.sentence = "bad\x1b[31m red";
    std::vector<std::string> lines = gang::live_rows({r}, 5000, 200, 10);
    lines.push_back(gang::phase_line(r));
    lines.push_back(gang::result_line(r));
    for (const std::string& l : lines)
        for (unsigned char c : l) EXPECT_TRUE(c >= 0x20 && c != 0x7F && c != 0xFF && c != 0xFE) << (int)c << " in " << l;
    EXPECT_NE(lines[1].find("/dev/evil\\x1B[2J\\x07\\x0Aname\\xFF\\xFE"), std::string::npos) << lines[1];
    EXPECT_NE(lines.back().find("bad\\x1B[31m red"), std::string::npos) << lines.back();
}

TEST(LiveRows, PortsThatDoNotFitAreCountedInOneLastRow) {
    std::vector<PortRun> runs;
    for (int i = 0; i < 64; ++i) runs.push_back(running("/dev/ttyUSB" + std::to_string(i), "code", "code", i));
    // Four runs far down the list are finished, 40 and 42 well and 41 and 43 badly, so they fall
    // among the ports that get no row.
    for (int i = 40; i < 44; ++i) {
        runs[i].finished = true;
        runs[i].running = false;
        runs[i].ok = i % 2 == 0;
    }
    std::vector<std::string> rows = gang::live_rows(runs, 2000, 100, 24);
    ASSERT_EQ(rows.size(), 23u); // the header, 21 ports and the count; the cursor's line stays free
    EXPECT_NE(rows[21].find("/dev/ttyUSB20 "), std::string::npos);
    // 64 less the 21 shown leaves 43. All four finished runs are among these, hence 39 running, 2
    // ok and 2 failed.
    EXPECT_EQ(rows[22], "... 43 more ports: 39 running, 2 ok, 2 failed");
    // All of them fit: no count row.
    EXPECT_EQ(gang::live_rows(runs, 2000, 100, 80).size(), 65u);
}

TEST(Redraw, GoesBackUpOverTheLastDrawingAndClearsWhatIsLeft) {
    // With nothing drawn before, the cursor does not move up. Each row starts at the left edge, is
    // written over what was there, and has the rest of its line cleared, so a shorter text leaves
    // no remains.
    EXPECT_EQ(gang::redraw({"a", "b"}, 0), "\ra\x1b[K\n\rb\x1b[K\n");
    // The second argument is the number of rows drawn last time, and the cursor goes up by just
    // that many. A wrong count would write over other output or leave old rows standing.
    EXPECT_EQ(gang::redraw({"a", "b"}, 2), "\r\x1b[2A\ra\x1b[K\n\rb\x1b[K\n");
    // Fewer rows than before: the old ones are cleared and the cursor ends below the new.
    EXPECT_EQ(gang::redraw({"a"}, 3), "\r\x1b[3A\ra\x1b[K\n\r\x1b[K\n\r\x1b[K\n\x1b[2A");
}

TEST(PlainLines, OneForAPhaseAndOneForAResult) {
    // Times on the run's own clock, as its report gives them.
    PortRun r = running("/dev/ttyUSB3", "handshake-code", "loader", 100);
    r.report.t_ms = 12345;
    // 12345 ms is shown as 12.3 s. The start at 1000 is not taken off, since the report's time
    // already counts from the run's own start.
    EXPECT_EQ(gang::phase_line(r), "    12.3 s  /dev/ttyUSB3  handshake-code at 115200 bit/s");
    r.running = false;
    r.finished = true;
    // By the gang's clock the run took 99 s, by its report 35. The two are set apart so that the
    // line shows which was used.
    r.end_ms = 1000 + 99000;
    r.report.t_ms = 35000;
    r.exit_code = 25;
    r.sentence = "The modem reported a bad CRC.";
    EXPECT_EQ(gang::result_line(r), "    35.0 s  /dev/ttyUSB3  FAILED (exit 25): The modem reported a bad CRC.");
    r.ok = true;
    r.exit_code = 0;
    r.sentence = "Downloaded.";
    EXPECT_EQ(gang::result_line(r), "    35.0 s  /dev/ttyUSB3  ok: Downloaded.");
    // A run whose report said nothing: the gang's own time since its start.
    r.report.started = false;
    EXPECT_EQ(gang::result_line(r), "    99.0 s  /dev/ttyUSB3  ok: Downloaded.");
    // Part seconds are cut off, not rounded, so 59999 ms does not yet read as a minute. Hours
    // appear only once there are any: 3661 s is 1:01:01.
    EXPECT_EQ(gang::clock_text(59999), "0:59");
    EXPECT_EQ(gang::clock_text(3600 * 1000.0 + 61000), "1:01:01");
}

struct Ending {
    const char* name;
    std::vector<std::string> report{}; // lines
    int wait_status;
    int stop_signal = 0;
    std::string out{}, err{};
    bool ok;
    int exit_code;
    bool stopped = false;
    std::string status, sentence;
};

TEST(SettleRun, HowEachKindOfEndIsTold) {
    const std::string good_end =
        R"({"event":"end","exit":0,"ok":true,"status":"Modem reports successful download!","sentence":"Done."})";
    const std::string crc_end =
        R"({"event":"end","exit":25,"ok":false,"status":"ERROR(25) Modem reports bad CRC","sentence":"Bad CRC at 150000."})";
    const std::string lost_end =
        R"({"event":"end","exit":74,"ok":false,"status":"orv: the line went away","sentence":"The line was lost during the code."})";
    const Ending endings[] = {
        {.name = "good",
         .report = {good_end},
         .wait_status = wait_status_exit(0),
         .ok = true,
         .exit_code = 0,
         .status = "Modem reports successful download!",
         .sentence = "Done."},
        {.name = "failure in its own words",
         .report = {crc_end},
         .wait_status = wait_status_exit(25),
         .ok = false,
         .exit_code = 25,
         .status = "ERROR(25) Modem reports bad CRC",
         .sentence = "Bad CRC at 150000."},
        {.name = "line lost",
         .report = {lost_end},
         .wait_status = wait_status_exit(74),
         .err = "orv: x\n",
         .ok = false,
         .exit_code = 74,
         .status = "orv: the line went away",
         .sentence = "The line was lost during the code."},
        // The report says ok but the process did not end 0: not a success.
        {.name = "report and process disagree",
         .report = {good_end},
         .wait_status = wait_status_signal(SIGSEGV),
         .ok = false,
         .exit_code = 128 + SIGSEGV,
         .status = "Modem reports successful download!",
         .sentence = "Done. (then orv was ended by SIGSEGV)"},
        // No end line: the process's end and its output tell.
        {.name = "crash before the end",
         .wait_status = wait_status_signal(SIGSEGV),
         .ok = false,
         .exit_code = 128 + SIGSEGV,
         .status = "ended by SIGSEGV",
         .sentence = "orv was ended by SIGSEGV before it told how the run ended"},
        {.name = "stopped by the gang",
         .wait_status = wait_status_signal(SIGTERM),
         .stop_signal = SIGINT,
         .out = "  Looking for modem...\n",
         .ok = false,
         .exit_code = 128 + SIGTERM,
         .stopped = true,
         .status = "Looking for modem...",
         .sentence = "stopped: the gang was told to stop (SIGINT)"},
        {.name = "no report, a message on stderr",
         .wait_status = wait_status_exit(78),
         .err = "orv: ORV_COM2=/dev/x: busy\n",
         .ok = false,
         .exit_code = 78,
         .status = "orv: ORV_COM2=/dev/x: busy",
         .sentence = "orv: ORV_COM2=/dev/x: busy"},
        {.name = "no report, the final message",
         .wait_status = wait_status_exit(15),
         .out = "  Looking for modem...\n\n  ERROR(15) Handshake failed\n",
         .ok = false,
         .exit_code = 15,
         .status = "ERROR(15) Handshake failed",
         .sentence = "ERROR(15) Handshake failed"},
        {.name = "no report, nothing said",
         .wait_status = wait_status_exit(3),
         .ok = false,
         .exit_code = 3,
         .status = "exit code 3",
         .sentence = "orv ended with exit code 3 and said nothing"},
        // A run that ended on its own before the stop reached it keeps its result.
        {.name = "ended before the stop",
         .report = {crc_end},
         .wait_status = wait_status_exit(25),
         .stop_signal = SIGTERM,
         .ok = false,
         .exit_code = 25,
         .status = "ERROR(25) Modem reports bad CRC",
         .sentence = "Bad CRC at 150000."},
    };
    for (const Ending& e : endings) {
        PortRun r;
        r.running = true;
        for (const std::string& l : e.report) gang::report_apply(l, r.report);
        rusage usage{};
        usage.ru_utime.tv_sec = 1;
        usage.ru_stime.tv_usec = 250000;
        usage.ru_maxrss = 5120;
        gang::settle_run(r, e.wait_status, usage, e.out, e.err, e.stop_signal);
        EXPECT_TRUE(r.finished) << e.name;
        EXPECT_FALSE(r.running) << e.name;
        EXPECT_EQ(r.ok, e.ok) << e.name;
        EXPECT_EQ(r.exit_code, e.exit_code) << e.name;
        EXPECT_EQ(r.stopped, e.stopped) << e.name;
        EXPECT_EQ(r.status, e.status) << e.name;
        EXPECT_EQ(r.sentence, e.sentence) << e.name;
        EXPECT_DOUBLE_EQ(r.cpu_ms, 1250.0) << e.name;
        EXPECT_EQ(r.max_rss_kb, 5120) << e.name;
    }
}

} // namespace
