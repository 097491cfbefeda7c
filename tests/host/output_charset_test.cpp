// Redirected standard output in a character set a reader can show: the
// tables for a set, the set a locale names, and the bytes that reach a pipe.
#include <gtest/gtest.h>

#include <cstdio>
#include <poll.h>
#include <string>
#include <unistd.h>

#include "host/terminal/output_charset.h"
#include "host/terminal/standard_output.h"

namespace {

// What the program writes, as a redirected standard output with that table
// passes it on.
std::string through_stdout(const host::HighBytes& high, const std::string& written) {
    int fds[2];
    if (pipe(fds) != 0) return "(no pipe)";
    host::StdoutTarget t;
    t.console = false;
    t.host_fd = fds[1];
    t.high = high;
    std::string captured;
    t.capture = &captured;
    host::stdout_install(t);
    std::fwrite(written.data(), 1, written.size(), stdout);
    std::printf("%c%s", 0xB0, "\n");
    host::stdout_uninstall();
    close(fds[1]);
    std::string got;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) got.append(buf, (size_t)n);
    close(fds[0]);
    EXPECT_EQ(captured, written + "\xB0\n") << "what the program wrote is kept as it wrote it";
    return got;
}

// Text and control characters pass as they are; the bytes from 0x80 up are
// the code page's characters in the set, or an ASCII likeness where the set
// has none. The expected forms are written out here, not taken from the
// program's own table.
TEST(OutputCharset, RedirectedBytesInEachSet) {
    const std::string written = "A z\r\n\b\t\x1b\x7f|\x82\xDB\xC4\xDA\xE1\xFF\xB1";
    struct Case {
        const char* codeset;
        std::string expected;
    } cases[] = {
        {"UTF-8", "A z\r\n\b\t\x1b\x7f|é█─┌ß\u00a0▒░\n"},
        {"ISO-8859-1", "A z\r\n\b\t\x1b\x7f|\xE9#-+\xDF\xA0:.\n"},
        {"ISO-8859-15", "A z\r\n\b\t\x1b\x7f|\xE9#-+\xDF\xA0:.\n"},
        {"ANSI_X3.4-1968", "A z\r\n\b\t\x1b\x7f|?#-+?\x20:.\n"},
        {"KOI8-R", "A z\r\n\b\t\x1b\x7f|?\x8D\x80\x82?\x9A\x91\x90\n"},
        {"NO-SUCH-SET", "A z\r\n\b\t\x1b\x7f|?#-+?\x20:.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codeset);
        EXPECT_EQ(through_stdout(host::high_bytes_for(c.codeset), written), c.expected);
    }
    EXPECT_EQ(through_stdout({}, written), written + "\xB0\n") << "no table: the bytes unchanged";
}

// The code page itself, through the C library's converter: every byte comes
// back as it was, so each of the 128 characters has its right Unicode form.
TEST(OutputCharset, TheCodePageItselfGivesTheBytesBack) {
    for (const char* codeset : {"IBM437", "CP437"}) {
        SCOPED_TRACE(codeset);
        host::HighBytes table = host::high_bytes_for(codeset);
        ASSERT_EQ(table.size(), 128u);
        for (int i = 0; i < 128; ++i) EXPECT_EQ(table[i], std::string(1, (char)(0x80 + i))) << 0x80 + i;
    }
}

// The locale is LC_ALL, else LC_CTYPE, else LANG (an empty one counts as
// not set); the C locale, and one that is not installed, are taken as UTF-8.
// (A locale with another set, and the order among installed ones, are run
// with the program itself, on a locale made for the test.)
TEST(OutputCharset, TheLocalesSet) {
    struct Case {
        std::vector<std::string> environment;
        const char* codeset;
    } cases[] = {
        {{}, "UTF-8"},
        {{"LANG=C"}, "UTF-8"},
        {{"LC_ALL=POSIX"}, "UTF-8"},
        {{"LC_ALL=C.UTF-8"}, "UTF-8"},
        {{"LANG=xx_NOWHERE.ISO-8859-1"}, "UTF-8"},
        {{"LC_ALL=", "LC_CTYPE=", "LANG=C.UTF-8"}, "UTF-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.environment.empty() ? "(none)" : c.environment.back());
        EXPECT_EQ(host::locale_codeset(c.environment), c.codeset);
    }
    EXPECT_TRUE(host::high_bytes_for(host::OutputCharset::Cp437, {"LANG=C.UTF-8"}).empty());
    EXPECT_EQ(host::high_bytes_for(host::OutputCharset::Utf8, {"LANG=C"})[0xB0 - 0x80], "░");
}

} // namespace
