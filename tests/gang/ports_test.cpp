// The list of ports, checked as a whole before any run starts.
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <iterator>
#include <sys/stat.h>
#include <fstream>
#include <stdlib.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "gang/options.h"
#include "gang/ports.h"
#include "tests/support/pty.h"
#include "tests/support/test_process.h"

namespace {

// A pty's slave: a real character device for the list to name.
using testpty::Pty;

// A row of the table below: ports goes through named_ports and check_ports, and the verdict must
// equal good. names and says are looked at only when good is false, and an empty one matches any
// message, so the "empty" row leaves names out and the "not a device" row checks only that the
// message starts with the directory.
struct ListCase {
    const char* name;
    std::vector<std::string> ports;
    bool good;
    std::string names{}; // the port the message names first
    std::string says{};  // and part of what it says
};

TEST(PortList, RefusedBeforeAnythingStartsWithTheBadPortNamed) {
    Pty a, b;
    ASSERT_FALSE(a.path.empty());
    ASSERT_FALSE(b.path.empty());
    // The directory itself serves as the port that is no device, and it also holds the second
    // names of the pty.
    testproc::TempDir dir("gang-ports");
    // The same pty under a second name.
    const std::string link = dir / "modem-left";
    // The link has to exist: without it the "two names" row would meet a missing device, not a
    // line already in the list.
    ASSERT_EQ(symlink(a.path.c_str(), link.c_str()), 0);
    const std::string missing = "/dev/orv-gang-no-such-device";
    const ListCase cases[] = {
        {.name = "empty", .ports = {}, .good = false, .says = "no ports"},
        {.name = "good devices and stand-ins",
         .ports = {a.path, b.path, "modem", "modem", "modem:silent"},
         .good = true},
        {.name = "network ports",
         .ports = {"tcp:127.0.0.1:4001", "tcp:127.0.0.1:4002", "rfc2217:10.0.0.1:2217"},
         .good = true},
        {.name = "unknown kind",
         .ports = {a.path, "serial:ttyUSB0"},
         .good = false,
         .names = "serial:ttyUSB0",
         .says = "unknown line"},
        {.name = "a missing device among good ones",
         .ports = {a.path, missing, b.path},
         .good = false,
         .names = missing,
         .says = "no such"},
        {.name = "not a device", .ports = {a.path, dir.path}, .good = false, .names = dir.path},
        {.name = "a bad stand-in option",
         .ports = {"modem", "modem:fail-code=25"},
         .good = false,
         .names = "modem:fail-code=25"},
        {.name = "a bad address",
         .ports = {"tcp:nohost"},
         .good = false,
         .names = "tcp:nohost",
         .says = "not a TCP address"},
        {.name = "a device named twice",
         .ports = {a.path, b.path, a.path},
         .good = false,
         .names = a.path,
         .says = "named twice"},
        {.name = "a device under two names",
         .ports = {a.path, link},
         .good = false,
         .names = link,
         .says = "the same line as " + a.path},
        {.name = "one address twice",
         .ports = {"tcp:127.0.0.1:4001", "rfc2217:127.0.0.1:4001"},
         .good = false,
         .names = "rfc2217:127.0.0.1:4001",
         .says = "the same line as tcp:127.0.0.1:4001"},
        {.name = "one host written in two cases",
         .ports = {"tcp:Station-7:4001", "tcp:station-7:4001"},
         .good = false,
         .names = "tcp:station-7:4001",
         .says = "the same line"},
        // One address under a name and as a number: compared as resolved.
        {.name = "one address by name and by number",
         .ports = {"tcp:127.0.0.1:1", "modem", "tcp:localhost:1"},
         .good = false,
         .names = "tcp:localhost:1",
         .says = "the same line as tcp:127.0.0.1:1"},
        {.name = "one port of one host, two ports of it",
         .ports = {"tcp:localhost:4001", "tcp:127.0.0.1:4002"},
         .good = true},
        // Character devices that are no serial line, refused as orv refuses them.
        {.name = "the null device",
         .ports = {a.path, "/dev/null"},
         .good = false,
         .names = "/dev/null",
         .says = "not a serial device (not a terminal)"},
        {.name = "the zero device",
         .ports = {"/dev/zero"},
         .good = false,
         .names = "/dev/zero",
         .says = "not a serial device (not a terminal)"},
        // The gang's descriptor 0 is not the run's.
        {.name = "a descriptor of the opener",
         .ports = {"/proc/self/fd/0"},
         .good = false,
         .names = "/proc/self/fd/0",
         .says = "names a descriptor"},
        {.name = "a descriptor by /dev/fd",
         .ports = {"/dev/fd/1"},
         .good = false,
         .names = "/dev/fd/1",
         .says = "names a descriptor"},
        {.name = "a name that is no path here",
         .ports = {"ttyUSB0"},
         .good = false,
         .names = "ttyUSB0",
         .says = "a device path must be absolute"},
    };
    // Copied into a vector because one more row can be added only at run time.
    std::vector<ListCase> all(std::begin(cases), std::end(cases));
    // Another node of the same device number (where the test may make one):
    // no link to follow, only the number tells.
    struct stat st;
    const std::string node = dir / "ttyS-alias";
    // Making a device node usually needs privilege, so a refusal here prints a note and does not
    // fail the test. The new node takes its number from st_rdev, which is the number of the device
    // itself; st_dev would be that of the file system holding it. With {node, b.path, a.path} the
    // clash is found at the third entry, so the message starts with a.path.
    if (stat(a.path.c_str(), &st) == 0 && mknod(node.c_str(), S_IFCHR | 0600, st.st_rdev) == 0)
        all.push_back({.name = "a device under another node",
                       .ports = {node, b.path, a.path},
                       .good = false,
                       .names = a.path,
                       .says = "the same line as " + node});
    else std::printf("(no second node of a device could be made here: that case is not run)\n");
    for (const ListCase& c : all) {
        // Declared inside the loop, so a message from one row cannot satisfy the next.
        std::string error;
        std::vector<gang::PortName> ports = gang::named_ports(c.ports);
        bool good = gang::check_ports(ports, error);
        // EXPECT and not ASSERT, so that one wrong row does not hide the rows after it.
        EXPECT_EQ(good, c.good) << c.name << ": " << error;
        if (c.good) continue;
        // rfind with position 0 can match only at the start, so this asks whether the message
        // begins with the port's name.
        EXPECT_EQ(error.rfind(c.names, 0), 0u) << c.name << ": " << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.name << ": " << error;
    }
}

TEST(PortList, AFileHasOnePortALineWithCommentsAndBlanksSkippedAndLabels) {
    testproc::TempDir dir("gang-ports");
    const std::string file = dir / "line-3.txt";
    // The temporary stream is closed at the end of this statement, so the whole text is in the
    // file before read_port_file opens it. The lines cover leading blanks, blanks before a CRLF, a
    // comment after a tab, and a last line without a newline. A blank alone does not make a label:
    // "slot-3" splits off from its port, but the line starting with /dev/serial/by-path/ stays one
    // port, blanks and all.
    std::ofstream(file) << "# fixture 3, left to right\n"
                           "/dev/ttyUSB0\n"
                           "\n"
                           "   modem:fail-code=25@150000,xoff-code=300@1000  \r\n"
                           "\t# a comment after blanks\n"
                           "slot-3 \t /dev/serial/by-id/usb-FTDI_FT232R-if00-port0\n"
                           "/dev/serial/by-path/with a blank\n"
                           "tcp:10.0.0.7:4001";
    // The list already holds one port, which shows that reading a file adds to it: modem stays
    // first and the five ports of the file follow in their order, six in all.
    std::vector<gang::PortName> ports = gang::named_ports({"modem"});
    std::string error;
    ASSERT_TRUE(gang::read_port_file(file, ports, error)) << error;
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"", "modem"},
        {"", "/dev/ttyUSB0"},
        {"", "modem:fail-code=25@150000,xoff-code=300@1000"},
        {"slot-3", "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0"},
        {"", "/dev/serial/by-path/with a blank"},
        {"", "tcp:10.0.0.7:4001"}};
    // Must stop the test on a mismatch, because the loop indexes ports by the length of expected.
    ASSERT_EQ(ports.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(ports[i].label, expected[i].first) << i;
        EXPECT_EQ(ports[i].port, expected[i].second) << i;
        // shown() is the label where there is one and the port otherwise.
        EXPECT_EQ(ports[i].shown(), expected[i].first.empty() ? expected[i].second : expected[i].first) << i;
    }
    EXPECT_FALSE(gang::read_port_file(dir / "none.txt", ports, error));
    EXPECT_NE(error.find("none.txt"), std::string::npos) << error;
    // On Linux a directory can be opened for reading and fails only at the first read, so a check
    // of the open alone would take it for an empty list.
    EXPECT_FALSE(gang::read_port_file(dir.path, ports, error)) << "a directory read as a list";
}

// The ports the gang takes (the kinds with a far end), as its usage and its
// refusal of an empty list name them.
TEST(PortList, TheUsageAndTheEmptyListsRefusalNameTheKindsOfPort) {
    std::vector<gang::PortName> none;
    std::string error;
    EXPECT_FALSE(gang::check_ports(none, error));
    // Compared whole, so adding a kind of port or rewording the message means changing this text
    // too.
    EXPECT_EQ(error, "no ports: name each port (a device, tcp:HOST:PORT, rfc2217:HOST:PORT or modem[:OPTIONS]) "
                     "on the command line or one a line in a file given with --ports");
    const std::string usage = gang::gang_usage();
    // The leading blank line and the line breaks are part of the match: the usage must have this
    // as a paragraph of its own, wrapped in just these places.
    const std::string ports = "\n\nRuns one orv per PORT at once (each an ORV_COMn value: a device, tcp:HOST:PORT,\n"
                              "rfc2217:HOST:PORT, modem or modem:OPTIONS), all with the downloader's SWITCHES.\n"
                              "A device path is absolute";
    EXPECT_NE(usage.find(ports), std::string::npos) << usage;
}

// A device path relative to the working directory is taken from there; a
// label names one port only.
TEST(PortList, RelativePathsAreTakenFromTheWorkingDirectoryAndLabelsAreOnePortEach) {
    Pty a;
    ASSERT_FALSE(a.path.empty());
    testproc::TempDir dir("gang-ports");
    ASSERT_EQ(mkdir((dir / "by-id").c_str(), 0755), 0);
    // The target is an absolute path, so the link leads to the pty whatever the working directory
    // is.
    ASSERT_EQ(symlink(a.path.c_str(), (dir / "by-id/usb-adapter").c_str()), 0);
    char here[4096];
    // The working directory belongs to the whole process, so it is saved here and put back before
    // anything is checked.
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    // From here to the second chdir results are only stored. A failing ASSERT in between would
    // leave the test at once, with the process still inside the temporary directory for the tests
    // that follow.
    std::vector<gang::PortName> ports = gang::named_ports({"by-id/usb-adapter", "modem"});
    std::string error;
    bool good = gang::check_ports(ports, error);
    std::vector<gang::PortName> missing = gang::named_ports({"by-id/usb-other"});
    std::string missing_error;
    bool missing_good = gang::check_ports(missing, missing_error);
    std::vector<gang::PortName> labelled = {{"slot-1", "modem", "modem"}, {"slot-1", "modem:silent", "modem:silent"}};
    std::string label_error;
    bool label_good = gang::check_ports(labelled, label_error);
    ASSERT_EQ(chdir(here), 0);
    EXPECT_TRUE(good) << error;
    EXPECT_EQ(ports[0].port, "by-id/usb-adapter");
    EXPECT_EQ(ports[0].setting, dir / "by-id/usb-adapter");
    EXPECT_EQ(ports[1].setting, "modem");
    EXPECT_FALSE(missing_good);
    // The message starts with the relative name as typed, not with the path made from it.
    EXPECT_EQ(missing_error.rfind("by-id/usb-other: ", 0), 0u) << missing_error;
    EXPECT_NE(missing_error.find("a device path must be absolute"), std::string::npos) << missing_error;
    EXPECT_FALSE(label_good);
    EXPECT_NE(label_error.find("slot-1: the label of modem and of modem:silent"), std::string::npos) << label_error;
}

} // namespace
