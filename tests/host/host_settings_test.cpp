// Host settings: what is taken, and what is refused with a message naming it.
#include <gtest/gtest.h>

#include "host/settings/host_settings.h"

namespace {

TEST(HostSettings, Defaults) {
    host::HostSettings s;
    std::string error;
    ASSERT_TRUE(host::parse_host_settings({"HOME=/x", "PATH=/bin"}, s, error)) << error;
    EXPECT_EQ(s.clock, sim::ClockMode::Real);
    EXPECT_EQ(s.seed, 0u);
    // No setting names a line: COM2 is the built-in stand-in, the others
    // are wired to nothing.
    EXPECT_EQ(s.com[1], "");
    EXPECT_EQ(s.com[2], "modem");
    EXPECT_EQ(s.com[3], "");
    EXPECT_EQ(s.com[4], "");
    EXPECT_EQ(s.trace, "");
    EXPECT_EQ(s.report, "");
    EXPECT_EQ(s.charset, host::OutputCharset::Locale);
}

TEST(HostSettings, Accepted) {
    host::HostSettings s;
    std::string error;
    ASSERT_TRUE(
        host::parse_host_settings({"ORV_CLOCK=real", "ORV_SEED=18446744073709551615", "ORV_COM1=tcp:localhost:5000",
                                   "ORV_COM2=none", "ORV_COM4=modem:slow", "ORV_TRACE=t.txt", "ORV_REPORT=r.jsonl"},
                                  s, error))
        << error;
    EXPECT_EQ(s.clock, sim::ClockMode::Real);
    EXPECT_EQ(s.seed, UINT64_MAX);
    EXPECT_EQ(s.com[1], "tcp:localhost:5000");
    EXPECT_EQ(s.com[2], "none");
    EXPECT_EQ(s.com[4], "modem:slow");
    EXPECT_EQ(s.trace, "t.txt");
    EXPECT_EQ(s.report, "r.jsonl");
    struct Charset {
        const char* entry;
        host::OutputCharset charset;
    };
    for (Charset c : {Charset{"ORV_CHARSET=cp437", host::OutputCharset::Cp437},
                      {"ORV_CHARSET=utf-8", host::OutputCharset::Utf8},
                      {"ORV_CHARSET=locale", host::OutputCharset::Locale}}) {
        SCOPED_TRACE(c.entry);
        ASSERT_TRUE(host::parse_host_settings({"ORV_CHARSET=cp437", c.entry}, s, error)) << error;
        EXPECT_EQ(s.charset, c.charset);
    }
}

// The stand-in is COM2's default only while no setting names a host line:
// once one does, a port no setting names is wired to nothing, so that a
// run on the wrong port is refused instead of downloading to the stand-in.
TEST(HostSettings, TheStandInIsTheDefaultOnlyWithoutAHostLine) {
    struct Case {
        std::vector<std::string> entries;
        const char* com2;
    } cases[] = {
        {{}, "modem"},
        {{"ORV_COM1=none"}, "modem"},
        {{"ORV_COM3=modem:slow", "ORV_COM4=open"}, "modem"},
        {{"ORV_COM1=/dev/ttyUSB0"}, ""},
        {{"ORV_COM3=tcp:localhost:5000"}, ""},
        {{"ORV_COM4=rfc2217:localhost:5000"}, ""},
        {{"ORV_COM1=/dev/ttyUSB0", "ORV_COM2=modem"}, "modem"},
        {{"ORV_COM2=/dev/ttyUSB0"}, "/dev/ttyUSB0"},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& e : c.entries) shown += e + " ";
        SCOPED_TRACE(shown);
        host::HostSettings s;
        std::string error;
        ASSERT_TRUE(host::parse_host_settings(c.entries, s, error)) << error;
        EXPECT_EQ(s.com[2], c.com2);
    }
}

// A real line runs in real time whatever the settings say: virtual time
// with one would end every wait on it at once, and is refused.
TEST(HostSettings, VirtualTimeWithARealLineIsRefused) {
    for (const char* line : {"ORV_COM2=/dev/pts/3", "ORV_COM1=tcp:localhost:5000", "ORV_COM4=rfc2217:localhost:5000"}) {
        SCOPED_TRACE(line);
        host::HostSettings s;
        std::string error;
        EXPECT_FALSE(host::parse_host_settings({"ORV_CLOCK=virtual", line}, s, error));
        EXPECT_NE(error.find(std::string("ORV_CLOCK=virtual cannot be used with ") + line), std::string::npos) << error;
        EXPECT_NE(error.find("always runs in real time"), std::string::npos) << error;
        EXPECT_TRUE(host::parse_host_settings({"ORV_CLOCK=real", line}, s, error)) << error;
    }
    host::HostSettings s;
    std::string error;
    EXPECT_TRUE(host::parse_host_settings({"ORV_CLOCK=virtual", "ORV_COM1=none", "ORV_COM3=modem"}, s, error))
        << error;
}

TEST(HostSettings, Refused) {
    struct Case {
        const char* entry;
        const char* names;  // the message names the setting
        const char* allows; // and says what is allowed
    };
    // Values are matched with their case, and an empty value is an error, not a request for the
    // default. The seed 18446744073709551616 is 2^64, one past the range. In "ORV_ " the trailing
    // space matters: without it, the longer names in the message would match too.
    const Case cases[] = {
        {"ORV_CLOCK=fast", "ORV_CLOCK=fast", "virtual"},
        {"ORV_CLOCK=", "ORV_CLOCK", "real"},
        {"ORV_CLOCK=Virtual", "ORV_CLOCK", "virtual"},
        {"ORV_SEED=-1", "ORV_SEED=-1", "decimal"},
        {"ORV_SEED=18446744073709551616", "ORV_SEED", "decimal"},
        {"ORV_SEED=12a", "ORV_SEED", "decimal"},
        {"ORV_SEED=", "ORV_SEED", "decimal"},
        {"ORV_COM2=", "ORV_COM2", "modem"},
        {"ORV_COM5=modem", "ORV_COM5", "ORV_COM1"},
        {"ORV_COM0=none", "ORV_COM0", "ORV_COM4"},
        {"ORV_TRACE=", "ORV_TRACE", "file"},
        {"ORV_CLOCKS=real", "ORV_CLOCKS", "ORV_CLOCK"},
        {"ORV_=1", "ORV_ ", "ORV_TRACE"},
        {"ORV_CHARSET=", "ORV_CHARSET", "cp437"},
        {"ORV_CHARSET=CP437", "ORV_CHARSET=CP437", "cp437"},
        {"ORV_CHARSET=latin1", "ORV_CHARSET=latin1", "utf-8"},
        {"ORV_CHARSETS=cp437", "ORV_CHARSETS", "ORV_REPORT and ORV_CHARSET"},
        {"ORV_REPORT=", "ORV_REPORT", "file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        // A fresh error each round keeps an earlier message from satisfying the searches below.
        host::HostSettings s;
        std::string error;
        // PATH is accepted in the Defaults test, so the refusal must come from the entry under
        // test.
        EXPECT_FALSE(host::parse_host_settings({"PATH=/bin", c.entry}, s, error));
        EXPECT_NE(error.find(c.names), std::string::npos) << error;
        EXPECT_NE(error.find(c.allows), std::string::npos) << error;
    }
    // The process tests expect this same number as orv's exit code after a bad setting.
    EXPECT_EQ(host::SETTINGS_EXIT_CODE, 78);
}

} // namespace
