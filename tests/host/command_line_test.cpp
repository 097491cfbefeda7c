// The Linux programs' own options, as a user at a shell types them: --help,
// -h and --version of orv, orv-modem, orv-trace and orv-gang, and orv's
// taken only alone, so that among the DOS switches they stay the DOS
// program's error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_process.h"
#include "version/version.h"

namespace {

using testproc::Ran;

Ran run(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    testproc::TempDir dir("orv-command-line");
    return testproc::run_to_end(argv, env, dir.path, 20000);
}

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

TEST(CommandLine, EachProgramGivesItsHelpAndVersion) {
    struct Program {
        std::string name, path;
        std::vector<std::string> help_names; // what its help must name
    } programs[] = {
        {"orv", ORV_PROGRAM, {"/C=n", "/B=rate", "/P", "ORV_COM1", "ORV_CLOCK", "ORV_TRACE", "ORV_REPORT", "78", "74"}},
        {"orv-modem",
         ORV_MODEM_PROGRAM,
         {"--pty", "--tty", "--listen", "--options", "--trace", "--rate", "--verify-loader", "--verify-code",
          "--timeout", "--quiet-exit", "--unpaced", "--slower", "fail-code=", "xoff-loader=", "platform=", "silent"}},
        {"orv-trace", ORV_TRACE_PROGRAM, {"--json", "--html"}},
        {"orv-gang", ORV_GANG_PROGRAM, {"--ports", "--junit", "--json", "--gather"}},
    };
    // A bad ORV_ setting does not stop the programs' own options.
    const std::vector<std::string> env = {"ORV_CLOCK=bogus"};
    for (const Program& p : programs) {
        for (const char* option : {"--help", "-h"}) {
            SCOPED_TRACE(p.name + " " + option);
            Ran r = run({p.path, option}, env);
            EXPECT_EQ(r.code, 0) << r.err;
            EXPECT_EQ(first_line(r.out).rfind("usage: " + p.name + " ", 0), 0u) << r.out;
            EXPECT_NE(r.out.find("--version"), std::string::npos) << r.out;
            for (const std::string& name : p.help_names) EXPECT_NE(r.out.find(name), std::string::npos) << name;
            EXPECT_EQ(r.err, "");
        }
        SCOPED_TRACE(p.name + " --version");
        Ran r = run({p.path, "--version"}, env);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, p.name + " " + version::text() + "\n");
        EXPECT_EQ(r.err, "");
    }
}

// orv's own options stand alone; anywhere else they are switches the DOS
// program does not know.
TEST(CommandLine, OrvsOptionsAmongTheSwitchesAreTheDosProgramsError) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"/P", "--help"}, {"--help", "/P"}, {"--version", "--help"}, {"-h", "/Q"}, {"/Q", "--version"}}) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        std::vector<std::string> argv = {ORV_PROGRAM};
        argv.insert(argv.end(), args.begin(), args.end());
        // A good setting this time: the command line is what ends the run.
        Ran r = run(argv, {"ORV_CLOCK=virtual"});
        EXPECT_EQ(r.code, 4);
        EXPECT_EQ(r.out, "  ERROR(04) Unknown parameter in command line\n");
    }
}

} // namespace
