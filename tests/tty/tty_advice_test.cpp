// What the user is told about a serial device that cannot be had: the
// devices that are there (from a sysfs and devfs tree made here as the
// kernel lays them out), the processes that hold one (from a procfs tree
// made here, and from the system's own with a real holder), and what keeps
// a user out of one.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tty/tty_advice.h"
#include "tests/support/pty.h"
#include "tests/support/test_process.h"

namespace {

struct Tree : testproc::TempDir {
    Tree() : testproc::TempDir("tty-advice", "TTY_ADVICE_KEEP") {}
    void dir(const std::string& rel) const { std::system(("mkdir -p '" + path + "/" + rel + "'").c_str()); }
    void file(const std::string& rel, const std::string& text) const {
        size_t slash = rel.rfind('/');
        if (slash != std::string::npos) dir(rel.substr(0, slash));
        std::ofstream(path + "/" + rel, std::ios::binary) << text;
    }
    void link(const std::string& rel, const std::string& target) const {
        size_t slash = rel.rfind('/');
        if (slash != std::string::npos) dir(rel.substr(0, slash));
        EXPECT_EQ(symlink(target.c_str(), (path + "/" + rel).c_str()), 0) << rel;
    }
    tty::SystemRoots roots() const { return {path + "/sys", path + "/dev", path + "/proc"}; }

    // A tty in /sys/class/tty as the kernel shows it: a link to its place
    // under /sys/devices, whose "device" link leads to the port's device.
    // port_dir is that device's directory under /sys/devices.
    void tty(const std::string& name, const std::string& port_dir, const char* type = nullptr) const {
        std::string place = "sys/devices/" + port_dir + "/tty/" + name;
        dir(place);
        link(place + "/device", "../../../" + port_dir.substr(port_dir.rfind('/') + 1));
        if (type) file(place + "/type", std::string(type) + "\n");
        link("sys/class/tty/" + name, "../../devices/" + port_dir + "/tty/" + name);
    }
    // A USB device's own words, where the kernel keeps them.
    void usb(const std::string& device_dir, const char* maker, const char* product, const char* serial) const {
        file("sys/devices/" + device_dir + "/idVendor", "1d6b\n");
        if (maker) file("sys/devices/" + device_dir + "/manufacturer", std::string(maker) + "\n");
        if (product) file("sys/devices/" + device_dir + "/product", std::string(product) + "\n");
        if (serial) file("sys/devices/" + device_dir + "/serial", std::string(serial) + "\n");
    }
};

// A machine with two USB adapters, two UARTs, an empty UART slot, a
// console, an adapter whose node is gone and a stale by-id link.
void a_machine(const Tree& t) {
    const std::string hub = "pci0000:00/0000:00:14.0/usb1";
    t.usb(hub + "/1-1", "Kestrel Devices", "USB-Serial Cable", "KD0042");
    t.tty("ttyUSB0", hub + "/1-1/1-1:1.0/ttyUSB0");
    t.usb(hub + "/1-2", "Wren Labs", "Modem Bridge", nullptr);
    t.tty("ttyACM1", hub + "/1-2/1-2:1.0");
    t.usb(hub + "/1-3", "Gone", "Unplugged", "X1");
    t.tty("ttyUSB3", hub + "/1-3/1-3:1.0/ttyUSB3");
    t.tty("ttyS10", "platform/serial8250/port10", "4");
    t.tty("ttyS2", "pnp0/00:02", "4");
    t.tty("ttyS1", "platform/serial8250/port1", "0");
    t.dir("sys/devices/virtual/tty/tty1");
    t.link("sys/class/tty/tty1", "../../devices/virtual/tty/tty1");
    for (const char* node : {"ttyUSB0", "ttyACM1", "ttyS1", "ttyS2", "ttyS10", "tty1"})
        t.file(std::string("dev/") + node, "");
    t.link("dev/serial/by-id/usb-Kestrel_Devices_USB-Serial_Cable_KD0042-if00-port0", "../../ttyUSB0");
    t.link("dev/serial/by-id/usb-Wren_Labs_Modem_Bridge-if00", "../../ttyACM1");
    t.link("dev/serial/by-id/usb-Gone_Unplugged_X1-if00-port0", "../../ttyUSB3");
}

TEST(TtyAdvice, TheSerialDevicesThatAreThere) {
    Tree t;
    a_machine(t);
    std::vector<tty::SerialDeviceFound> found = tty::serial_devices_present(t.roots());
    struct Expected {
        std::string name, maker, product, serial, by_id;
    } expected[] = {
        {.name = "ttyACM1",
         .maker = "Wren Labs",
         .product = "Modem Bridge",
         .serial = "",
         .by_id = "usb-Wren_Labs_Modem_Bridge-if00"},
        {.name = "ttyS2", .maker = "", .product = "", .serial = "", .by_id = ""},
        {.name = "ttyS10", .maker = "", .product = "", .serial = "", .by_id = ""},
        {.name = "ttyUSB0",
         .maker = "Kestrel Devices",
         .product = "USB-Serial Cable",
         .serial = "KD0042",
         .by_id = "usb-Kestrel_Devices_USB-Serial_Cable_KD0042-if00-port0"},
    };
    ASSERT_EQ(found.size(), std::size(expected));
    for (size_t i = 0; i < found.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(found[i].path, t / ("dev/" + expected[i].name));
        EXPECT_EQ(found[i].maker, expected[i].maker);
        EXPECT_EQ(found[i].product, expected[i].product);
        EXPECT_EQ(found[i].serial, expected[i].serial);
        if (expected[i].by_id.empty()) EXPECT_TRUE(found[i].by_id.empty());
        else EXPECT_EQ(found[i].by_id, std::vector<std::string>{t / ("dev/serial/by-id/" + expected[i].by_id)});
    }

    std::string m = tty::tty_missing_message("/dev/ttyUSB9", t.roots());
    EXPECT_EQ(m.rfind("/dev/ttyUSB9: no such device; the serial devices on this system:\n", 0), 0u) << m;
    EXPECT_NE(m.find("\n  " + t / "dev/ttyUSB0" +
                     "  Kestrel Devices USB-Serial Cable, serial number KD0042\n"
                     "    also " +
                     t / "dev/serial/by-id/usb-Kestrel_Devices_USB-Serial_Cable_KD0042-if00-port0"),
              std::string::npos)
        << m;
    EXPECT_NE(m.find("\n  " + t / "dev/ttyS2" + "\n  " + t / "dev/ttyS10" + "\n"), std::string::npos) << m;
    EXPECT_NE(m.find("\nname one of them (a /dev/serial/by-id name stays the same"), std::string::npos) << m;
    for (const char* absent : {"ttyS1\n", "ttyUSB3", "tty1\n", "Gone"})
        EXPECT_EQ(m.find(absent), std::string::npos) << absent << " is not there: " << m;
}

// The device a COM port's setting names, found through any link to it, and
// its adapter's words as the start of a run gives them.
TEST(TtyAdvice, TheDeviceAPathLeadsTo) {
    Tree t;
    a_machine(t);
    struct Case {
        std::string path;
        bool found;
        std::string device, words;
    } cases[] = {
        {"dev/serial/by-id/usb-Kestrel_Devices_USB-Serial_Cable_KD0042-if00-port0", true, "dev/ttyUSB0",
         "Kestrel Devices USB-Serial Cable, serial number KD0042"},
        {"dev/ttyUSB0", true, "dev/ttyUSB0", "Kestrel Devices USB-Serial Cable, serial number KD0042"},
        {"dev/serial/by-id/usb-Wren_Labs_Modem_Bridge-if00", true, "dev/ttyACM1", "Wren Labs Modem Bridge"},
        {"dev/ttyS2", true, "dev/ttyS2", ""},
        {"dev/tty1", false, "", ""},
        {"dev/serial/by-id/usb-Gone_Unplugged_X1-if00-port0", false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        tty::SerialDeviceFound d;
        ASSERT_EQ(tty::serial_device_at(t / c.path, d, t.roots()), c.found);
        if (!c.found) continue;
        EXPECT_EQ(d.path, t / c.device);
        EXPECT_EQ(tty::usb_identity(d), c.words);
    }
}

TEST(TtyAdvice, NoSerialDeviceAtAllOrMoreThanAScreenful) {
    Tree none;
    none.dir("sys/class/tty");
    none.dir("dev");
    std::string m = tty::tty_missing_message("/dev/ttyUSB0", none.roots());
    EXPECT_EQ(m.rfind("/dev/ttyUSB0: no such device, and there is no serial device on this system at all: plug the "
                      "adapter in",
                      0),
              0u)
        << m;
    EXPECT_NE(m.find("`dmesg`"), std::string::npos) << m;

    Tree many;
    for (int i = 0; i < 20; ++i) {
        std::string name = "ttyS" + std::to_string(i);
        many.tty(name, "platform/serial8250/port" + std::to_string(i), "4");
        many.file("dev/" + name, "");
    }
    m = tty::tty_missing_message("/dev/ttyUSB0", many.roots());
    EXPECT_NE(m.find("/dev/ttyS15\n  and 4 more\nname one of them"), std::string::npos) << m;
    EXPECT_EQ(m.find("ttyS16"), std::string::npos) << m;
    EXPECT_EQ(m.find("by-id"), std::string::npos) << "no by-id name to speak of: " << m;
}

// A pty whose slave side the test opens.
using testpty::Pty;
constexpr testpty::PtyOptions HELD{.hold_slave = true};

// From a procfs tree: a process holds the device under another name; one
// holds something else; the lookup's own process is left out.
TEST(TtyAdvice, TheProcessesThatHoldADevice) {
    Pty pty(HELD);
    ASSERT_FALSE(pty.path.empty());
    Tree t;
    t.link("proc/4242/fd/0", "/dev/null");
    t.link("proc/4242/fd/5", pty.path);
    t.file("proc/4242/cmdline", std::string("term\0-D\0/dev/by-another-name\0", 29));
    t.file("proc/4242/comm", "term\n");
    t.link("proc/77/fd/3", pty.path);
    t.file("proc/77/cmdline", ""); // a kernel thread's, or one whose command line is gone
    t.file("proc/77/comm", "holder\n");
    t.link("proc/99/fd/1", "/dev/null");
    t.file("proc/99/cmdline", std::string("other\0", 6));
    t.link("proc/" + std::to_string(getpid()) + "/fd/7", pty.path);
    t.link("proc/self", std::to_string(getpid()));
    t.file("proc/cmdline", "not a process");

    std::vector<tty::DeviceHolder> holders = tty::tty_holders(pty.path, t.roots());
    ASSERT_EQ(holders.size(), 2u);
    EXPECT_EQ(holders[0].pid, 77);
    EXPECT_EQ(holders[0].command, "holder");
    EXPECT_EQ(holders[1].pid, 4242);
    EXPECT_EQ(holders[1].command, "term -D /dev/by-another-name");
    EXPECT_EQ(tty::tty_busy_message(pty.path, t.roots()),
              pty.path + ": busy: it is held by process 77 (holder) and process 4242 (term -D /dev/by-another-name): "
                         "end those programs, or give this one another device");

    Tree hidden;
    hidden.dir("proc/1"); // a process whose descriptors this user may not see
    EXPECT_EQ(tty::tty_busy_message(pty.path, hidden.roots()),
              pty.path + ": busy: another program has it open, one this user may not look into: `sudo lsof " +
                  pty.path + "` names it; end that program, or give this one another device");
}

// From the system's own /proc: a program that holds the device (and has
// closed every other way to it) is named by its process number and command.
TEST(TtyAdvice, AHolderFoundInTheSystemsProcesses) {
    Pty pty(HELD);
    ASSERT_FALSE(pty.path.empty());
    testproc::Process holder;
    testproc::StartOptions o;
    o.in = pty.slave;
    ASSERT_TRUE(testproc::start(holder, {"/bin/sleep", "60"}, {}, o));
    close(pty.slave);
    pty.slave = -1;
    std::vector<tty::DeviceHolder> holders;
    for (uint64_t end = testproc::now_ms() + 10000; testproc::now_ms() < end; testproc::pause_ms(10)) {
        holders = tty::tty_holders(pty.path); // until the child has exec'ed
        if (!holders.empty() && holders[0].command == "/bin/sleep 60") break;
    }
    ASSERT_EQ(holders.size(), 1u);
    EXPECT_EQ(holders[0].pid, holder.pid);
    EXPECT_EQ(holders[0].command, "/bin/sleep 60");
    EXPECT_EQ(tty::tty_busy_message(pty.path).rfind(pty.path + ": busy: it is held by process " +
                                                        std::to_string(holder.pid) +
                                                        " (/bin/sleep 60): end that program",
                                                    0),
              0u);
}

// What keeps a user out, for a real file whose group is dialout and a
// user as the group database would give it. This does not make the kernel
// refuse anything (a test run as root is never refused): the programs'
// own test runs one as another user for that.
TEST(TtyAdvice, WhatKeepsAUserOut) {
    group* dialout = getgrnam("dialout");
    ASSERT_NE(dialout, nullptr) << "no group dialout on this system";
    const gid_t g = dialout->gr_gid;
    Tree t;
    t.file("ttyX", "");
    const std::string dev = t / "ttyX";
    if (chown(dev.c_str(), 0, g) != 0) GTEST_SKIP() << "giving a file to group dialout needs root";
    struct Case {
        mode_t mode;
        std::vector<gid_t> session, account;
        std::string message;
    } cases[] = {
        {0660,
         {1000},
         {1000},
         ": permission denied: it is for group dialout, and ada is not in it: add ada to it "
         "(`sudo usermod -aG dialout ada`), then log out and in again"},
        {0660,
         {1000},
         {1000, g},
         ": permission denied: it is for group dialout, and ada was added to that group after this login began: "
         "log out and in again (or start a shell with `newgrp dialout`) and run it from there"},
        {0660,
         {1000, g},
         {1000, g},
         ": permission denied: ada is in its group dialout (mode 0660), and still something keeps this program out"},
        {0600,
         {1000},
         {1000, g},
         ": permission denied: only its owner root may use it (mode 0600, group dialout): have the system give it "
         "to a group such as dialout"},
        {0640, {1000, g}, {1000, g}, ": permission denied: only its owner root may use it (mode 0640"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        ASSERT_EQ(chmod(dev.c_str(), c.mode), 0);
        struct stat st;
        ASSERT_EQ(stat(dev.c_str(), &st), 0);
        std::string m = tty::tty_permission_message(dev, st, tty::Requester{"ada", c.session, c.account});
        EXPECT_EQ(m.rfind(dev + c.message, 0), 0u) << m;
    }
}

} // namespace
