// How a run ends, and what its trace, its report, orv-trace and the console
// say of it: a trace that stops short (cut at any wait of a good download)
// names no wait it does not hold and no exit code; every way out of orv
// (its own end, a refused setting, a signal) writes the trace's end mark
// and the report's end line, and orv-trace then says what the report says.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "diagnosis/analyser.h"
#include "diagnosis/trace_reader.h"
#include "tests/diagnosis/diagnosis_fixtures.h"

namespace {

using namespace diagtest;

std::string unquoted(const std::string& s) { return s.size() >= 2 ? s.substr(1, s.size() - 2) : s; }

// The run's own end marks in its trace, in order.
std::vector<std::string> end_marks(const std::string& trace) {
    std::vector<std::string> marks;
    std::istringstream in(trace);
    for (std::string line; std::getline(in, line);) {
        size_t at = line.find(" end of run: ");
        if (at != std::string::npos) marks.push_back(line.substr(line.find(' ', line.find_first_not_of(' ')) + 1));
    }
    return marks;
}

// ------------------------------------------------------------ cut traces

double time_of(const std::string& line) { return std::atof(line.c_str()); }

TEST(CutTrace, EveryWaitOfAGoodDownloadEndsUndecided) {
    Scratch dir;
    OrvRun run = run_orv_virtual(dir, "", {"/P", "/Q"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::string trace = read_file(dir / "trace.txt");
    ASSERT_NE(last_line(trace).find("end of run: exit 0"), std::string::npos) << last_line(trace);
    std::vector<Cut> cuts = cuts_of(trace, 1e12);
    size_t held = 0;
    std::vector<const Cut*> kept; // a few for orv-trace itself, seconds apart
    for (const Cut& c : cuts) {
        expect_undecided(c);
        held += c.held;
        if (!c.held && c.a.bytes_pc && (kept.empty() || c.a.last_ms - kept.back()->a.last_ms > 5000)) kept.push_back(&c);
    }
    // The ready answers, the drains and echoes, the erases, the verdicts,
    // the restart and the configuration answers, and the holds.
    EXPECT_GE(cuts.size() - held, 10u);
    EXPECT_GE(held, 10u);

    // orv-trace on some of them: the phase it stops in, no exit code, exit 1.
    ASSERT_GE(kept.size(), 4u);
    for (const Cut* c : kept) {
        std::string cut = dir / ("cut-" + std::to_string(c->lines) + ".txt");
        size_t at = 0;
        for (size_t n = 0; n < c->lines; ++n) at = trace.find('\n', at) + 1;
        std::ofstream(cut, std::ios::binary) << trace.substr(0, at);
        TraceToolRun tool = run_orv_trace({"--json", cut});
        SCOPED_TRACE(tool.out);
        EXPECT_EQ(tool.code, 1);
        EXPECT_NE(tool.out.find("\"exit\":-1,"), std::string::npos);
        EXPECT_NE(tool.out.find("\"end_seen\":false,\"ends_during\":\""), std::string::npos);
        EXPECT_NE(tool.out.find("\"outcome\":\"incomplete\""), std::string::npos);
    }
}

// A good download's trace cut at its third configuration line, then ended
// as a lost line ends it: the line was lost there, not a success.
TEST(CutTrace, ALineLostDuringTheConfigurationIsNoSuccess) {
    Scratch dir;
    OrvRun run = run_orv_virtual(dir, "", {"/P", "/Q"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    diagnosis::Analysis whole = analyse_file(dir / "trace.txt");
    ASSERT_EQ(whole.config.size(), 3u);
    const double third = whole.config[2].t_ms;
    std::string kept, last;
    std::istringstream in(read_file(dir / "trace.txt"));
    for (std::string line; std::getline(in, line);) {
        if (line[0] != '#' && time_of(line) > third + 0.001) break;
        kept += line + "\n";
        last = line;
    }
    char mark[160];
    std::snprintf(mark, sizeof mark, "%12.3f COM2 end of run: exit 74 (line /dev/pts/9 lost: the other end hung up)\n",
                  time_of(last) + 1);
    std::ofstream(dir / "lost.txt", std::ios::binary) << kept << mark;
    const std::string sentence = "the download went through, but the run ended with exit code 74 (line /dev/pts/9 "
                                 "lost: the other end hung up) at configuration line 3";
    diagnosis::Analysis a = analyse_file(dir / "lost.txt");
    EXPECT_EQ(a.outcome, diagnosis::Outcome::Incomplete) << a.sentence;
    EXPECT_EQ(a.status, 74);
    EXPECT_EQ(a.facts.config_line, 3);
    EXPECT_EQ(a.sentence, sentence);
    TraceToolRun tool = run_orv_trace({dir / "lost.txt"});
    EXPECT_EQ(tool.code, 1);
    EXPECT_EQ(last_line(tool.out), sentence);
}

// ------------------------------------------------------------ exit paths

// Runs that end in virtual time, each way out with its exit code: the
// trace's last line on the port (on none, "-", for a run refused before it
// wired one), the report's end line, orv-trace saying what the report says.
TEST(ExitPaths, BothEndsAreWrittenAndAgree) {
    struct Case {
        const char* name;
        std::vector<std::string> env; // besides the trace and the report
        int exit_code;
        const char* mark;   // the start of the trace's last line after its time
        const char* status; // part of the report's status
    };
    const Case cases[] = {
        {.name = "good",
         .env = {"ORV_COM2=modem"},
         .exit_code = 0,
         .mark = "COM2 end of run: exit 0",
         .status = "Modem reports successful download!"},
        {.name = "handshake fails",
         .env = {"ORV_COM2=modem:silent"},
         .exit_code = 15,
         .mark = "COM2 end of run: exit 15",
         .status = "ERROR(15)"},
        {.name = "stream error",
         .env = {"ORV_COM2=modem:fail-code=25@2000"},
         .exit_code = 25,
         .mark = "COM2 end of run: exit 25",
         .status = "ERROR(25)"},
        {.name = "unknown setting",
         .env = {"ORV_FOO=1"},
         .exit_code = 78,
         .mark = "- end of run: exit 78 (ORV_FOO is not a setting",
         .status = "ORV_FOO"},
        {.name = "bad clock",
         .env = {"ORV_CLOCK=bogus"},
         .exit_code = 78,
         .mark = "- end of run: exit 78 (ORV_CLOCK",
         .status = "ORV_CLOCK"},
        {.name = "bad charset",
         .env = {"ORV_CHARSET=x"},
         .exit_code = 78,
         .mark = "- end of run: exit 78 (ORV_CHARSET",
         .status = "ORV_CHARSET"},
        {.name = "bad port",
         .env = {"ORV_CLOCK=real", "ORV_COM2=/no/such/device"},
         .exit_code = 78,
         .mark = "- end of run: exit 78 (ORV_COM2=/no/such/device: ",
         .status = "ORV_COM2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch dir;
        std::ofstream(dir / "hvn.cfg", std::ios::binary) << CONFIG_FILE;
        std::vector<std::string> env = {"ORV_TRACE=" + dir / "trace.txt", "ORV_REPORT=" + dir / "report.jsonl"};
        env.insert(env.end(), c.env.begin(), c.env.end());
        bool clock_given = false;
        for (const std::string& e : c.env) clock_given = clock_given || e.rfind("ORV_CLOCK=", 0) == 0;
        if (!clock_given) env.push_back("ORV_CLOCK=virtual");
        testproc::StartOptions o;
        o.dir = dir.path;
        o.out_path = dir / "out";
        o.err_path = dir / "err";
        testproc::Process p;
        ASSERT_TRUE(testproc::start(p, {ORV, "/P", "/Q"}, env, o));
        ASSERT_TRUE(p.wait(60000));
        EXPECT_EQ(p.code(), c.exit_code) << read_file(dir / "err");
        std::string end = last_line(read_file(dir / "report.jsonl"));
        EXPECT_EQ(field(end, "event"), "\"end\"") << end;
        EXPECT_EQ(field(end, "exit"), std::to_string(c.exit_code)) << end;
        EXPECT_NE(field(end, "status").find(c.status), std::string::npos) << end;
        std::vector<std::string> marks = end_marks(read_file(dir / "trace.txt"));
        ASSERT_EQ(marks.size(), 1u) << read_file(dir / "trace.txt");
        EXPECT_EQ(marks[0].rfind(c.mark, 0), 0u) << marks[0];
        EXPECT_EQ(last_line(read_file(dir / "trace.txt")).substr(13), marks[0]);
        TraceToolRun tool = run_orv_trace({dir / "trace.txt"});
        EXPECT_EQ(tool.code, c.exit_code == 0 ? 0 : 1);
        EXPECT_EQ("\"" + last_line(tool.out) + "\"", field(end, "sentence"));
    }
}

// The one version of the programs, where a run's files are read later: the
// report's start line, the trace's first lines, orv-trace's page.
TEST(ExitPaths, TheFilesNameTheVersion) {
    TraceToolRun version = run_orv_trace({"--version"});
    ASSERT_EQ(version.out.rfind("orv-trace ", 0), 0u) << version.out;
    const std::string v = version.out.substr(10, version.out.size() - 11);
    ASSERT_FALSE(v.empty());
    Scratch dir;
    OrvRun run = run_orv_virtual(dir, "silent", {"/P", "/Q"});
    ASSERT_EQ(run.exit_code, 15);
    std::string report = read_file(dir / "report.jsonl");
    EXPECT_EQ(field(report.substr(0, report.find('\n')), "orv_version"), "\"" + v + "\"") << report;
    std::string trace = read_file(dir / "trace.txt");
    std::string second = trace.substr(trace.find('\n') + 1);
    EXPECT_EQ(second.substr(0, second.find('\n')), "# written by orv " + v);
    TraceToolRun page = run_orv_trace({dir / "trace.txt", "--html", "-"});
    EXPECT_NE(page.out.find("<p id=\"made-by\">orv-trace " + v + "</p>"), std::string::npos);
}

// The report and the trace in one file, by one name, another name or a
// link: refused before anything is written to it but the report.
TEST(ExitPaths, TheReportAndTheTraceInOneFileAreRefused) {
    Scratch dir;
    ASSERT_EQ(symlink((dir / "one.txt").c_str(), (dir / "link.txt").c_str()), 0);
    struct Case {
        std::string trace, report;
    };
    const Case cases[] = {
        {dir / "one.txt", dir / "one.txt"},
        {dir / "one.txt", dir.path + "/./one.txt"},
        {dir / "link.txt", dir / "one.txt"},
        {"one.txt", dir / "one.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trace + " and " + c.report);
        ::unlink((dir / "one.txt").c_str());
        testproc::StartOptions o;
        o.dir = dir.path;
        o.err_path = dir / "err";
        testproc::Process p;
        ASSERT_TRUE(testproc::start(
            p, {ORV, "/P"}, {"ORV_CLOCK=virtual", "ORV_COM2=modem", "ORV_TRACE=" + c.trace, "ORV_REPORT=" + c.report},
            o));
        ASSERT_TRUE(p.wait(60000));
        EXPECT_EQ(p.code(), 78);
        EXPECT_NE(read_file(dir / "err").find("name the same file"), std::string::npos) << read_file(dir / "err");
        std::string written = read_file(dir / "one.txt");
        EXPECT_EQ(written.find("# line trace"), std::string::npos) << written;
        EXPECT_EQ(field(last_line(written), "exit"), "78") << written;
    }
    // The null device may take both.
    testproc::Process p;
    ASSERT_TRUE(testproc::start(p, {ORV, "/P"},
                                {"ORV_CLOCK=virtual", "ORV_COM2=modem:silent", "ORV_TRACE=/dev/null", "ORV_REPORT=/dev/null"}));
    ASSERT_TRUE(p.wait(60000));
    EXPECT_EQ(p.code(), 15);
}

// ------------------------------------------------------------ signals

// A signal from outside in the middle of the modem code: orv ends by the
// signal, its trace and report end there with the signal's exit status,
// orv-trace says what the report says and names no wait, and the console
// says why and that the modem must be downloaded again.
TEST(Signals, ARunEndedByASignalWritesBothEnds) {
    struct Case {
        int sig;
        const char* options; // besides a quick stand-in's
        uint64_t after_ms;   // from the code stream's start
    };
    // The last: the modem holds the line with XOFF after 2,000 bytes for
    // good, and the signal comes a second into the hold.
    const Case cases[] = {{SIGTERM, "", 200}, {SIGINT, "", 200},  {SIGHUP, "", 200},
                          {SIGUSR1, "", 200}, {SIGALRM, "", 200}, {SIGABRT, "", 200},
                          {SIGTERM, ",xoff-code=forever@2000", 1200}};
    for (const Case& c : cases) {
        const int sig = c.sig;
        const std::string name = sig == SIGTERM ? "SIGTERM"
                                 : sig == SIGINT ? "SIGINT"
                                 : sig == SIGHUP ? "SIGHUP"
                                 : sig == SIGUSR1 ? "SIGUSR1"
                                 : sig == SIGALRM ? "SIGALRM"
                                                  : "SIGABRT";
        SCOPED_TRACE(name + c.options);
        Scratch dir;
        std::string report = dir / "report.jsonl", trace = dir / "trace.txt";
        testproc::StartOptions o;
        o.dir = dir.path;
        o.out_path = dir / "out";
        o.err_path = dir / "err";
        testproc::Process orv;
        ASSERT_TRUE(testproc::start(
            orv, {ORV, "/P", "/Q", "/B=115200"},
            {"ORV_CLOCK=real", "ORV_TRACE=" + trace, "ORV_REPORT=" + report,
             std::string("ORV_COM2=modem:flash-write-us-per-byte=0,erase-ms=100,calc-ms=50,restart-ms=300") +
                 c.options},
            o));
        bool code_began = false;
        for (uint64_t end = testproc::now_ms() + 60000; !code_began && testproc::now_ms() < end && !orv.poll();
             testproc::pause_ms(10))
            code_began = read_file(report).find("\"phase\":\"code\"") != std::string::npos;
        ASSERT_TRUE(code_began) << read_file(report);
        testproc::pause_ms(c.after_ms);
        ASSERT_EQ(kill(orv.pid, sig), 0);
        ASSERT_TRUE(orv.wait(20000)) << "orv did not end";
        EXPECT_EQ(orv.signal_number(), sig) << "it ends by the signal";
        const std::string code = std::to_string(128 + sig);

        std::vector<std::string> marks = end_marks(read_file(trace));
        ASSERT_EQ(marks.size(), 1u) << read_file(dir / "err");
        EXPECT_EQ(marks[0], "COM2 end of run: exit " + code + " (ended by " + name + ")");
        std::string end = last_line(read_file(report));
        EXPECT_EQ(field(end, "event"), "\"end\"") << end;
        EXPECT_EQ(field(end, "exit"), code);
        EXPECT_EQ(field(end, "outcome"), "\"incomplete\"");
        EXPECT_EQ(field(end, "flash_erased"), "true");
        std::string sentence = unquoted(field(end, "sentence"));
        EXPECT_EQ(sentence.rfind("the run ended with exit code " + code + " (ended by " + name +
                                     ") during the modem code stream after ",
                                 0),
                  0u)
            << sentence;

        for (const char* invented : {"XOFF", "ticks", "nothing in"})
            EXPECT_EQ(sentence.find(invented), std::string::npos) << sentence;
        if (*c.options) {
            diagnosis::Analysis a = analyse_file(trace);
            ASSERT_FALSE(a.code.xoff.empty());
            EXPECT_FALSE(a.code.xoff.back().ended) << "the signal came during the hold";
        }
        TraceToolRun tool = run_orv_trace({trace});
        EXPECT_EQ(tool.code, 1);
        EXPECT_EQ(last_line(tool.out), sentence);
        TraceToolRun json = run_orv_trace({"--json", trace});
        EXPECT_NE(json.out.find("\"exit\":" + code + ","), std::string::npos) << json.out;
        EXPECT_NE(json.out.find("\"end_seen\":true"), std::string::npos) << json.out;

        std::string err = read_file(dir / "err");
        EXPECT_NE(err.find("orv: " + sentence + "\n"), std::string::npos) << err;
        EXPECT_NE(err.find("must be downloaded again"), std::string::npos) << err;
    }
}

// ------------------------------------------------------------ the console

// After a failed download stderr says what orv-trace would, and what to do
// next; a good one adds nothing there but the stand-in's own notice.
TEST(Console, AFailedRunSaysWhyOnStandardError) {
    struct Case {
        const char* options;
        int exit_code;
        bool erased; // the modem's flash was begun
    };
    const Case cases[] = {
        {"silent", 15, false},
        {"fail-code=25@2000", 25, true},
        {"", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        Scratch dir;
        OrvRun traced = run_orv_virtual(dir, c.options, {"/P", "/Q"});
        ASSERT_EQ(traced.exit_code, c.exit_code);
        std::string sentence = analyse_file(dir / "trace.txt").sentence;
        // Again with no trace and no report: the analysis runs all the same.
        Scratch bare;
        std::ofstream(bare / "hvn.cfg", std::ios::binary) << CONFIG_FILE;
        testproc::StartOptions o;
        o.dir = bare.path;
        o.out_path = bare / "out";
        o.err_path = bare / "err";
        testproc::Process p;
        ASSERT_TRUE(testproc::start(p, {ORV, "/P", "/Q"},
                                    {"ORV_CLOCK=virtual", std::string("ORV_COM2=modem") + (*c.options ? ":" : "") + c.options},
                                    o));
        ASSERT_TRUE(p.wait(60000));
        EXPECT_EQ(p.code(), c.exit_code);
        EXPECT_EQ(read_file(bare / "out"), traced.out) << "the screens are the same";
        std::string err = read_file(bare / "err");
        if (c.exit_code == 0) {
            // Only that the modem was the built-in stand-in, before and after.
            const std::string standin = "orv: COM2 is the built-in modem stand-in: no real modem is touched\n";
            EXPECT_EQ(err, standin + standin);
            EXPECT_EQ(traced.err, standin + standin);
            continue;
        }
        EXPECT_NE(err.find("orv: " + sentence + "\n"), std::string::npos) << err;
        EXPECT_EQ(err.find("must be downloaded again") != std::string::npos, c.erased) << err;
        EXPECT_NE(err.find("run with ORV_TRACE=FILE"), std::string::npos) << err;
        EXPECT_NE(traced.err.find("the whole line trace is in " + dir / "trace.txt"), std::string::npos) << traced.err;
    }
}

// ------------------------------------------------------------ whole lines

bool whole_json_lines(const std::string& text, std::string& bad) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!Json::whole(line) || line.rfind("{\"event\":\"", 0) != 0) {
            bad = line;
            return false;
        }
    }
    if (!text.empty() && text.back() != '\n') {
        bad = "(no line end at the end)";
        return false;
    }
    return true;
}

// A report that runs out of room (here the file-size limit, as a full disk)
// keeps only whole lines, and says once where it stopped.
TEST(ReportLines, AFileOutOfRoomKeepsWholeLines) {
    for (rlim_t limit : {400, 900, 1500}) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        Scratch dir;
        std::ofstream(dir / "hvn.cfg", std::ios::binary) << CONFIG_FILE;
        testproc::StartOptions o;
        o.dir = dir.path;
        o.out_path = "/dev/null";
        o.err_path = dir / "err";
        o.file_size = limit;
        testproc::Process p;
        ASSERT_TRUE(testproc::start(p, {ORV, "/P", "/Q"},
                                    {"ORV_CLOCK=virtual", "ORV_COM2=modem:fail-code=25@2000",
                                     "ORV_REPORT=" + dir / "report.jsonl"},
                                    o));
        ASSERT_TRUE(p.wait(60000));
        EXPECT_EQ(p.code(), 25);
        std::string report = read_file(dir / "report.jsonl"), bad;
        EXPECT_LE(report.size(), limit);
        EXPECT_GT(report.size(), 0u);
        EXPECT_TRUE(whole_json_lines(report, bad)) << bad;
        EXPECT_NE(read_file(dir / "err").find("cannot write"), std::string::npos) << read_file(dir / "err");
    }
}

// Runs that share one report file leave whole lines among each other's.
TEST(ReportLines, RunsSharingOneFileLeaveWholeLines) {
    Scratch dir;
    std::ofstream(dir / "hvn.cfg", std::ios::binary) << CONFIG_FILE;
    // Runs whose lines differ, so that two writing at one place would cut
    // each other's.
    const std::pair<const char*, int> runs[] = {
        {"modem", 0}, {"modem:fail-code=25@100000", 25}, {"modem:xoff-code=forever@2000", 13}, {"modem:country=7", 18}};
    testproc::Process processes[4];
    for (int i = 0; i < 4; ++i) {
        testproc::StartOptions o;
        o.dir = dir.path;
        ASSERT_TRUE(testproc::start(processes[i], {ORV, "/P", "/Q"},
                                    {"ORV_CLOCK=virtual", std::string("ORV_COM2=") + runs[i].first,
                                     "ORV_SEED=" + std::to_string(i + 1), "ORV_REPORT=" + dir / "report.jsonl"},
                                    o));
    }
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(processes[i].wait(60000));
        EXPECT_EQ(processes[i].code(), runs[i].second) << runs[i].first;
    }
    std::string report = read_file(dir / "report.jsonl"), bad;
    EXPECT_TRUE(whole_json_lines(report, bad)) << bad;
    EXPECT_GE(std::count(report.begin(), report.end(), '\n'), 50);
}

} // namespace
