// What to tell the user when a serial device cannot be had: which devices
// are there instead, what keeps this user out of one, which program holds
// it. Each message says what went wrong and what to do, the path first.
#pragma once
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace tty {

// Where the system shows its devices and processes: the system's own, or a
// tree that a test makes.
struct SystemRoots {
    std::string sys = "/sys";
    std::string dev = "/dev";
    std::string proc = "/proc";
};

// A serial device that is there: a tty with hardware behind it.
struct SerialDeviceFound {
    std::string path;                   // under roots.dev, e.g. /dev/ttyUSB0
    std::string maker, product, serial; // a USB adapter's own words; empty when not known
    std::vector<std::string> by_id;     // the /dev/serial/by-id names that lead to it
};

// In the order a person counts them (ttyS2 before ttyS10).
std::vector<SerialDeviceFound> serial_devices_present(const SystemRoots& roots = {});

// The present device that path leads to (through any symlink, such as a
// /dev/serial/by-id name); false when it is none of them (a pty, say).
bool serial_device_at(const std::string& path, SerialDeviceFound& found, const SystemRoots& roots = {});

// A USB adapter's words as a person reads them: "MAKER PRODUCT, serial
// number SERIAL", each part only where it is known; empty when none is.
std::string usb_identity(const SerialDeviceFound& device);

// "PATH: no such device" with the serial devices that are there.
std::string tty_missing_message(const std::string& path, const SystemRoots& roots = {});

// A process that has the device open, as `ps` would show it.
struct DeviceHolder {
    int pid = 0;
    std::string command; // its command line, else its name
};

// The other processes that have path's device open, under any name, as far
// as this user may see them.
std::vector<DeviceHolder> tty_holders(const std::string& path, const SystemRoots& roots = {});

// "PATH: busy: ..." naming the processes that hold it, or how to find them.
std::string tty_busy_message(const std::string& path, const SystemRoots& roots = {});

// The user that asked for the device: the groups this process has, and the
// groups the group database gives the account (what the next login gets).
struct Requester {
    std::string user;
    std::vector<gid_t> session_groups;
    std::vector<gid_t> account_groups;
};
Requester requester_now();

// "PATH: permission denied: ..." for a device found as st: its group, and
// the usual fix for this user.
std::string tty_permission_message(const std::string& path, const struct stat& st, const Requester& who);
// The same for the device as it is now and this process's user.
std::string tty_permission_message(const std::string& path);

} // namespace tty
