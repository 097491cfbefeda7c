// The run report (ORV_REPORT) followed by a reader while orv runs in real
// time, as a supervising program follows it: whole JSON lines, each there
// as soon as it happened; and a report that cannot be written, which must
// not change the download.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/diagnosis/diagnosis_fixtures.h"

namespace {

using namespace diagtest;

struct Seen {
    std::string line;
    bool orv_running; // the program had not ended when the line was read
};

// Polls the report file while the program runs, collects complete lines with a note of whether the
// program was still alive, and checks their content after the exit.
TEST(RunReport, IsFollowedLiveLineByLine) {
    Scratch dir;
    std::string report = dir / "report.jsonl";
    // A quick stand-in that holds the modem code stream for good after
    // 2,000 bytes: the program waits 180 ticks before it gives up, while
    // the reader must already have the stream's start.
    std::vector<std::string> env = {
        "ORV_CLOCK=real", "ORV_REPORT=" + report,
        "ORV_COM2=modem:flash-write-us-per-byte=0,erase-ms=100,calc-ms=50,restart-ms=300,xoff-code=forever@2000"};
    testproc::StartOptions o;
    o.dir = dir.path;
    o.out_path = dir / "orv.out";
    o.err_path = dir / "orv.err";
    testproc::Process orv;
    ASSERT_TRUE(testproc::start(orv, {ORV, "/P", "/Q", "/B=115200"}, env, o));

    std::vector<Seen> seen;
    std::string pending;
    int fd = -1;
    uint64_t give_up = testproc::now_ms() + 120000;
    // The body runs once more after poll() first reports the end, so lines written just before the
    // exit are still collected, marked as read too late to count as live.
    for (bool ended = false; !ended;) {
        ended = orv.poll(); // looked at before the read: a line read then was written while it ran
        ASSERT_LT(testproc::now_ms(), give_up) << "orv did not end";
        // The report may not exist yet on the first rounds, so opening is tried again each time
        // until it succeeds.
        if (fd < 0) fd = ::open(report.c_str(), O_RDONLY | O_CLOEXEC);
        char buffer[4096];
        ssize_t n;
        while (fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0) {
            pending.append(buffer, (size_t)n);
            // A read can stop in the middle of a line. Complete lines are moved out and the
            // remainder stays in pending until later reads bring its newline.
            for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1))
                seen.push_back({pending.substr(0, nl), !ended});
        }
        if (!ended) testproc::pause_ms(20);
    }
    if (fd >= 0) ::close(fd);
    EXPECT_EQ(orv.code(), 13) << read_file(dir / "orv.out") << read_file(dir / "orv.err");
    EXPECT_EQ(pending, "") << "the report ends inside a line";
    // Stops the test here if too little was read, since front() and back() below need a line to
    // exist.
    ASSERT_GE(seen.size(), 3u);

    std::vector<std::string> phases;
    int loader_marks = 0, last_percent = 0;
    bool code_seen_live = false, open_xoff = false;
    for (const Seen& s : seen) {
        SCOPED_TRACE(s.line);
        EXPECT_TRUE(Json::whole(s.line));
        EXPECT_NE(field(s.line, "t_ms"), "");
        std::string event = field(s.line, "event");
        if (event == "\"phase\"") {
            phases.push_back(field(s.line, "phase"));
            // Uses the flag stored with this very line: a start of the code phase first read after
            // the exit leaves this false.
            if (phases.back() == "\"code\"") code_seen_live = s.orv_running;
        }
        if (event == "\"progress\"" && field(s.line, "phase") == "\"loader\"") {
            ++loader_marks;
            int percent = std::stoi(field(s.line, "percent"));
            // Marks must come at 2, 4, 6 and so on; with the count of 50 checked below, the last
            // one is 100, with none skipped or repeated.
            EXPECT_EQ(percent, last_percent + 2);
            last_percent = percent;
            EXPECT_EQ(field(s.line, "total"), "6187");
        }
        if (event == "\"xoff\"" && field(s.line, "ended") == "false") {
            open_xoff = true;
            EXPECT_EQ(field(s.line, "phase"), "\"code\"");
        }
    }
    EXPECT_EQ(field(seen.front().line, "event"), "\"start\"");
    EXPECT_EQ(field(seen.front().line, "version"), "1");
    EXPECT_EQ(phases, (std::vector<std::string>{"\"handshake-loader\"", "\"loader\"", "\"reset-wait\"",
                                                "\"handshake-code\"", "\"code\""}));
    EXPECT_EQ(loader_marks, 50);
    EXPECT_TRUE(code_seen_live) << "the code stream's start reached the report only after the run";
    EXPECT_TRUE(open_xoff) << "the hold that never ended is not in the report";
    const std::string& end = seen.back().line;
    EXPECT_EQ(field(end, "event"), "\"end\"");
    EXPECT_EQ(field(end, "exit"), "13");
    EXPECT_EQ(field(end, "ok"), "false");
    EXPECT_EQ(field(end, "status"), "\"ERROR(13) Modem not responding\"");
    // 180 ticks of about 55 ms each make the 9.9 s.
    EXPECT_EQ(field(end, "sentence"), "\"the modem held the line with XOFF after 2,001 bytes of the modem code and did "
                                      "not let it go in 180 ticks (9.9 s)\"");
}

// Runs once without a report as the yardstick, then once for each unusable path, and expects the
// same exit code and the same standard output, with the complaint on standard error.
TEST(RunReport, OneThatCannotBeWrittenChangesNothing) {
    Scratch base;
    OrvRun without = run_orv_virtual(base, "platform=14", {"/P"});
    ASSERT_EQ(without.exit_code, 16);
    struct Case {
        const char* name;
        std::string path;
        const char* said;
    };
    Scratch dir;
    // /dev/full opens normally and fails at the write, while the other two paths fail at the
    // opening, hence the different messages.
    const Case cases[] = {
        {"a full disk", "/dev/full", "cannot write"},
        {"a directory", dir.path, "the run goes on without a report"},
        {"a missing directory", dir / "no/such/report.jsonl", "the run goes on without a report"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch run_dir;
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the program starts.
        std::ofstream(run_dir / "hvn.cfg") << CONFIG_FILE;
        testproc::StartOptions o;
        o.dir = run_dir.path;
        o.out_path = run_dir / "out";
        o.err_path = run_dir / "err";
        testproc::Process p;
        ASSERT_TRUE(testproc::start(p, {ORV, "/P"},
                                    {"ORV_CLOCK=virtual", "ORV_COM2=modem:platform=14", "ORV_REPORT=" + c.path}, o));
        ASSERT_TRUE(p.wait(60000));
        EXPECT_EQ(p.code(), 16);
        EXPECT_EQ(read_file(run_dir / "out"), without.out);
        std::string err = read_file(run_dir / "err");
        EXPECT_NE(err.find("ORV_REPORT=" + c.path), std::string::npos) << err;
        EXPECT_NE(err.find(c.said), std::string::npos) << err;
        // Said once, whatever more the run would have written.
        EXPECT_EQ(err.find("ORV_REPORT", err.find("ORV_REPORT") + 1), std::string::npos) << err;
    }
}

// A refused setting ends the run, and still ends the report; a report that
// cannot be opened then is not said to be left out of a run that goes on.
TEST(RunReport, AHostSettingThatFailsStillEndsTheReport) {
    Scratch dir;
    auto refused = [&](const std::string& setting, const std::string& report, std::string& err) {
        testproc::StartOptions o;
        o.dir = dir.path;
        o.err_path = dir / "err";
        testproc::Process p;
        if (!testproc::start(p, {ORV, "/P"}, {"ORV_CLOCK=virtual", setting, "ORV_REPORT=" + report}, o) ||
            !p.wait(60000))
            return -1;
        err = read_file(dir / "err");
        return p.code();
    };
    std::string err;
    EXPECT_EQ(refused("ORV_COM2=modem:no-such-option", dir / "r.jsonl", err), 78);
    std::string report = read_file(dir / "r.jsonl");
    EXPECT_EQ(field(report, "event"), "\"start\"");
    std::string end = last_line(report);
    EXPECT_EQ(field(end, "event"), "\"end\"");
    EXPECT_EQ(field(end, "exit"), "78");
    EXPECT_NE(field(end, "status").find("ORV_COM2=modem:no-such-option"), std::string::npos) << end;

    EXPECT_EQ(refused("ORV_FOO=1", dir.path, err), 78);
    EXPECT_NE(err.find("ORV_REPORT=" + dir.path + ": "), std::string::npos) << err;
    EXPECT_NE(err.find("no report is written"), std::string::npos) << err;
    EXPECT_EQ(err.find("goes on"), std::string::npos) << err;
    EXPECT_NE(err.find("ORV_FOO"), std::string::npos) << err;
}

// The start line names the ports that have a UART, each with its setting:
// a port wired to none has no UART and is not among them.
TEST(RunReport, TheStartNamesEachPortWithAUart) {
    Scratch dir;
    testproc::Ran ran = testproc::run_to_end(
        {ORV, "/?"},
        {"ORV_CLOCK=virtual", "ORV_COM1=none", "ORV_COM2=modem", "ORV_COM4=open", "ORV_REPORT=" + dir / "r.jsonl"},
        dir.path, 60000);
    ASSERT_NE(ran.code, -1) << "orv did not end";
    std::string report = read_file(dir / "r.jsonl");
    std::string start = report.substr(0, report.find('\n'));
    EXPECT_EQ(field(start, "event"), "\"start\"") << start;
    EXPECT_NE(start.find("\"ports\":{\"COM2\":\"modem\",\"COM4\":\"open\"}"), std::string::npos) << start;
}

} // namespace

namespace {

// The modem's end of a pty goes away in the middle of the modem code: orv
// ends with 74 from deep inside, and its report still ends, saying where.
TEST(RunReport, ALineLostMidRunStillEndsTheReport) {
    Scratch dir;
    testproc::StartOptions mo;
    mo.out_path = dir / "modem.out";
    mo.err_path = dir / "modem.err";
    testproc::Process modem;
    ASSERT_TRUE(testproc::start(modem,
                                {ORV_MODEM_PROGRAM, "--pty", "--rate", "115200", "--options",
                                 "flash-write-us-per-byte=0,erase-ms=100,calc-ms=50,restart-ms=300", "--timeout", "60"},
                                {}, mo));
    std::string pty;
    for (uint64_t end = testproc::now_ms() + 5000; pty.empty() && testproc::now_ms() < end; testproc::pause_ms(20)) {
        std::string out = read_file(dir / "modem.out");
        if (out.find('\n') != std::string::npos) pty = out.substr(0, out.find('\n'));
    }
    ASSERT_FALSE(pty.empty()) << read_file(dir / "modem.err");
    std::string report = dir / "report.jsonl";
    testproc::StartOptions o;
    o.out_path = dir / "orv.out";
    o.err_path = dir / "orv.err";
    testproc::Process orv;
    ASSERT_TRUE(testproc::start(
        orv, {ORV, "/P", "/Q", "/B=115200"},
        {"ORV_CLOCK=real", "ORV_COM2=" + pty, "ORV_REPORT=" + report, "ORV_TRACE=" + dir / "trace.txt"}, o));
    // Once the report says the modem code has begun, the modem goes.
    bool code_began = false;
    for (uint64_t end = testproc::now_ms() + 60000; !code_began && testproc::now_ms() < end && !orv.poll();
         testproc::pause_ms(10))
        code_began = read_file(report).find("\"phase\":\"code\"") != std::string::npos;
    ASSERT_TRUE(code_began) << read_file(report);
    kill(modem.pid, SIGKILL);
    ASSERT_TRUE(orv.wait(30000)) << "orv did not end";
    EXPECT_EQ(orv.code(), 74) << read_file(dir / "orv.err");
    std::string end = last_line(read_file(report));
    EXPECT_EQ(field(end, "event"), "\"end\"");
    EXPECT_EQ(field(end, "exit"), "74");
    EXPECT_EQ(field(end, "outcome"), "\"incomplete\"");
    // Why, as orv said it on stderr (the far end gone: hung up, or a read
    // that failed, as the kernel tells it), in the sentence and the trace.
    std::string err = read_file(dir / "orv.err");
    size_t said = err.find("orv: line " + pty + " lost: ");
    ASSERT_NE(said, std::string::npos) << err;
    const std::string why = err.substr(said + 5, err.find('\n', said) - said - 5);
    EXPECT_EQ(field(end, "sentence")
                  .rfind("\"the run ended with exit code 74 (" + why + ") during the modem code stream after ", 0),
              0u)
        << end;
    // The trace ends as the report does, and orv-trace says what it says.
    EXPECT_EQ(last_line(read_file(dir / "trace.txt")).substr(13), "COM2 end of run: exit 74 (" + why + ")");
    TraceToolRun tool = run_orv_trace({dir / "trace.txt"});
    EXPECT_EQ(tool.code, 1);
    EXPECT_EQ("\"" + last_line(tool.out) + "\"", field(end, "sentence"));
    EXPECT_NE(read_file(dir / "orv.err").find("must be downloaded again"), std::string::npos);
}

} // namespace
