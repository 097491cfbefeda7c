// Whole runs of a program whose embedded modem code has one byte changed:
// the run ends on its validation, whatever the command line said, and
// touches no port, vector or keyboard handler.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/run/run_texts.h"
#include "tests/run/vector_watch.h"
#include "tests/support/run_orv.h"

namespace {

const std::string CORRUPT = "  ERROR(30) Modem code is corrupted\nProgram terminated\n";

TEST(RunDamaged, ValidationEndsEveryRun) {
    struct Case {
        std::vector<std::string> args;
        std::string before;
    };
    const std::vector<Case> cases = {
        {{"/?"}, orvtest::USAGE_TEXT}, {{"/C=9"}, ""}, {{"/Q"}, ""}, {{"/P", "/B=19200"}, "(banner)"}, {{}, "(banner)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
        orvtest::RunSetup setup;
        setup.args = c.args;
        setup.keys = "y";
        orvtest::VectorWatch watch;
        watch.arm(setup);
        orvtest::RunResult r = orvtest::run_orv(setup);
        EXPECT_EQ(r.error, "");
        EXPECT_EQ(r.exit_code, 30);
        EXPECT_TRUE(r.break_checking_on);
        EXPECT_TRUE(r.vectors_restored);
        EXPECT_FALSE(watch.touched);
        if (c.before == "(banner)") {
            // The validation began, and neither its success nor the question followed.
            const std::string started = "\nValidation sequence started...\n";
            ASSERT_GT(r.out.size(), started.size() + CORRUPT.size());
            EXPECT_EQ(r.out.substr(r.out.size() - started.size() - CORRUPT.size()), started + CORRUPT);
            EXPECT_EQ(r.out.rfind("\nHalvane Modem Software Downloader\n", 0), 0u);
            EXPECT_EQ(r.out.find(orvtest::PROMPT), std::string::npos);
        } else {
            EXPECT_EQ(r.out, c.before + CORRUPT);
        }
        EXPECT_GE(r.keys_in_buffer + r.keys_not_typed, 1u); // the y was never read
    }
}

} // namespace
