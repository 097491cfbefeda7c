// Messages for a serial device that cannot be had, from what sysfs, devfs,
// procfs and the user and group databases tell.
#include "tty/tty_advice.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace tty {

namespace {

// The first two cap what a message lists, and the rest is only counted: 20 devices give 16 entries
// and "and 4 more". The third is in bytes: a command line of 100 is cut to 80 and gets "..." after
// it.
constexpr size_t MOST_DEVICES_LISTED = 16;
constexpr size_t MOST_HOLDERS_NAMED = 4;
constexpr size_t LONGEST_COMMAND = 80;

// Names come in the order readdir gives them, so callers that need an order sort for themselves. A
// directory that cannot be opened looks the same as an empty one.
std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (!d) return names;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
    return names;
}

// lstat does not follow a final link, so a link whose target is gone still counts as existing.
bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// A small text file whole (a sysfs attribute, a process's command line),
// at most limit bytes.
std::string read_small(const std::string& path, size_t limit = 4096) {
    // O_NONBLOCK keeps the open from waiting, as it would on a FIFO with no writer.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return "";
    std::string text;
    char buf[512];
    while (text.size() < limit) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, (size_t)n);
    }
    close(fd);
    // Reads add up to 512 bytes at a time and can overshoot: with a limit of 1000, two full reads
    // give 1024, cut back here.
    if (text.size() > limit) text.resize(limit);
    return text;
}

// Trailing white space is dropped so that a value stored as "0" and a newline compares equal to
// "0". A file that cannot be read gives an empty string.
std::string attribute(const std::string& path) {
    std::string text = read_small(path);
    while (!text.empty() && std::isspace((unsigned char)text.back())) text.pop_back();
    return text;
}

// Empty when the path does not resolve, a dangling link included. Callers test for that before
// comparing, since two unresolved paths would otherwise look like the same device.
std::string real_path(const std::string& path) {
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

std::string parent_of(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

// ttyS2 before ttyS10: the name's letters, then its number.
bool counted_before(const std::string& a, const std::string& b) {
    auto split = [](const std::string& s) {
        size_t i = s.size();
        while (i > 0 && std::isdigit((unsigned char)s[i - 1])) --i;
        // No digits, or nine and more, count as -1, so atol never sees a number too big for a
        // long. A bare "ttyS" thus sorts before "ttyS0".
        long number = i < s.size() && s.size() - i < 9 ? std::atol(s.c_str() + i) : -1;
        return std::make_pair(s.substr(0, i), number);
    };
    auto x = split(a), y = split(b);
    if (x.first != y.first) return x.first < y.first;
    if (x.second != y.second) return x.second < y.second;
    // Names such as "ttyS1" and "ttyS01" tie on letters and number; the whole text decides, so
    // only identical names compare equal.
    return a < b;
}

// The USB device above a tty's device directory, if there is one: the
// first directory up from it with an idVendor, within the sysfs tree.
void usb_words(const std::string& device_dir, const std::string& sys_root, SerialDeviceFound& found) {
    // The root is resolved because device_dir already is: the prefix test below would fail if the
    // root were reached through a link.
    std::string root = real_path(sys_root);
    if (root.empty()) return;
    // From .../1-1/1-1:1.0/ttyUSB0 the walk goes up two levels to 1-1, which has the idVendor. It
    // stops at that first match because a hub further up has an idVendor of its own. It ends at
    // the latest on reaching the root, which is no longer than itself.
    for (std::string dir = device_dir; dir.size() > root.size() && dir.rfind(root, 0) == 0; dir = parent_of(dir)) {
        if (!exists(dir + "/idVendor")) continue;
        found.maker = attribute(dir + "/manufacturer");
        found.product = attribute(dir + "/product");
        found.serial = attribute(dir + "/serial");
        return;
    }
}

std::string plural(size_t n, const char* one, const char* many) { return n == 1 ? one : many; }

std::string group_name(gid_t gid) {
    if (group* g = getgrgid(gid)) return g->gr_name;
    return "number " + std::to_string(gid);
}

std::string user_name(uid_t uid) {
    if (passwd* p = getpwuid(uid)) return p->pw_name;
    return "number " + std::to_string(uid);
}

std::string octal_mode(mode_t mode) {
    // The mask leaves at most four octal digits, so the buffer suffices; the file type bits go,
    // and 020660 reads as "0660".
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04o", (unsigned)(mode & 07777));
    return buf;
}

bool has(const std::vector<gid_t>& groups, gid_t gid) {
    return std::find(groups.begin(), groups.end(), gid) != groups.end();
}

} // namespace

std::vector<SerialDeviceFound> serial_devices_present(const SystemRoots& roots) {
    std::vector<SerialDeviceFound> found;
    const std::string class_dir = roots.sys + "/class/tty";
    // Read and sorted once, before the loop, so each device's by_id list comes out in name order.
    std::vector<std::string> by_id_names = entries(roots.dev + "/serial/by-id");
    std::sort(by_id_names.begin(), by_id_names.end());
    for (const std::string& name : entries(class_dir)) {
        const std::string base = class_dir + "/" + name;
        // Consoles and ptys have no hardware behind them; a serial port
        // slot with no UART found there reads as type 0.
        if (!exists(base + "/device")) continue;
        if (exists(base + "/type") && attribute(base + "/type") == "0") continue;
        SerialDeviceFound d;
        d.path = roots.dev + "/" + name;
        // The kernel may list a tty that has no node under dev; there is nothing to open then, so
        // it is left out.
        if (!exists(d.path)) continue;
        std::string device_dir = real_path(base + "/device");
        if (!device_dir.empty()) usb_words(device_dir, roots.sys, d);
        std::string node = real_path(d.path);
        for (const std::string& link : by_id_names) {
            std::string full = roots.dev + "/serial/by-id/" + link;
            // Both ends are compared resolved, so a stale link, which resolves to nothing, matches
            // no device. The link's own path is stored, not its target, since that is the name
            // worth showing.
            if (!node.empty() && real_path(full) == node) d.by_id.push_back(full);
        }
        found.push_back(d);
    }
    std::sort(found.begin(), found.end(),
              [](const SerialDeviceFound& a, const SerialDeviceFound& b) { return counted_before(a.path, b.path); });
    return found;
}

// Any link to a device will do, as both sides are resolved before comparing. A path that resolves
// to something serial_devices_present leaves out, such as a console, gives false, and found is
// written only on success.
bool serial_device_at(const std::string& path, SerialDeviceFound& found, const SystemRoots& roots) {
    const std::string node = real_path(path);
    if (node.empty()) return false;
    for (const SerialDeviceFound& d : serial_devices_present(roots)) {
        if (real_path(d.path) != node) continue;
        found = d;
        return true;
    }
    return false;
}

// Separators go in only between parts that are there: a serial number alone gives "serial number
// X1" with no comma before it, and a device with no words at all gives an empty string.
std::string usb_identity(const SerialDeviceFound& d) {
    std::string words = d.maker;
    if (!d.product.empty()) words += (words.empty() ? "" : " ") + d.product;
    if (!d.serial.empty()) words += (words.empty() ? "" : ", ") + std::string("serial number ") + d.serial;
    return words;
}

std::string tty_missing_message(const std::string& path, const SystemRoots& roots) {
    std::vector<SerialDeviceFound> present = serial_devices_present(roots);
    std::string m = path + ": no such device";
    if (present.empty())
        return m + ", and there is no serial device on this system at all: plug the adapter in (or "
                   "switch it on), then look for its name (ttyUSB0, ttyACM0, ...) at the end of `dmesg`";
    m += "; the serial " + plural(present.size(), "device", "devices") + " on this system:";
    for (size_t i = 0; i < present.size() && i < MOST_DEVICES_LISTED; ++i) {
        const SerialDeviceFound& d = present[i];
        m += "\n  " + d.path;
        const std::string words = usb_identity(d);
        if (!words.empty()) m += "  " + words;
        for (const std::string& link : d.by_id) m += "\n    also " + link;
    }
    if (present.size() > MOST_DEVICES_LISTED)
        m += "\n  and " + std::to_string(present.size() - MOST_DEVICES_LISTED) + " more";
    m += present.size() == 1 ? "\nname that one" : "\nname one of them";
    // Looks at all devices present, not just those listed above, and leaves the hint out when none
    // has a by-id name.
    bool any_by_id =
        std::any_of(present.begin(), present.end(), [](const SerialDeviceFound& d) { return !d.by_id.empty(); });
    if (any_by_id) m += " (a /dev/serial/by-id name stays the same whichever USB socket the adapter is in)";
    return m;
}

std::vector<DeviceHolder> tty_holders(const std::string& path, const SystemRoots& roots) {
    std::vector<DeviceHolder> holders;
    struct stat wanted;
    // stat follows links, so path may be a by-id name. Anything but a character device has no
    // device number to compare, and gives no holders.
    if (stat(path.c_str(), &wanted) != 0 || !S_ISCHR(wanted.st_mode)) return holders;
    const int self = (int)getpid();
    for (const std::string& name : entries(roots.proc)) {
        // procfs also holds entries such as "self" and "cmdline"; only names made up of digits are
        // processes.
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        int pid = std::atoi(name.c_str());
        if (pid == self) continue;
        const std::string fd_dir = roots.proc + "/" + name + "/fd";
        bool holds = false;
        for (const std::string& fd : entries(fd_dir)) {
            struct stat st;
            // stat goes through the descriptor's link to the open file, and device numbers are
            // compared rather than names, so a process that opened the device under another name
            // is found too.
            if (stat((fd_dir + "/" + fd).c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == wanted.st_rdev) {
                holds = true;
                break;
            }
        }
        if (!holds) continue;
        DeviceHolder h;
        h.pid = pid;
        // Arguments are separated by NUL bytes. The trailing ones go first, so "term\0-D\0"
        // becomes "term -D" without a blank at its end; other control characters become blanks
        // too, which keeps the message on one line.
        std::string line = read_small(roots.proc + "/" + name + "/cmdline", 1024);
        while (!line.empty() && line.back() == '\0') line.pop_back();
        std::replace(line.begin(), line.end(), '\0', ' ');
        for (char& c : line)
            if ((unsigned char)c < 0x20) c = ' ';
        if (line.size() > LONGEST_COMMAND) line = line.substr(0, LONGEST_COMMAND) + "...";
        h.command = line.empty() ? attribute(roots.proc + "/" + name + "/comm") : line;
        holders.push_back(h);
    }
    // Sorted as numbers, so process 77 comes before 4242, which as text would be the other way
    // round.
    std::sort(holders.begin(), holders.end(),
              [](const DeviceHolder& a, const DeviceHolder& b) { return a.pid < b.pid; });
    return holders;
}

std::string tty_busy_message(const std::string& path, const SystemRoots& roots) {
    std::vector<DeviceHolder> holders = tty_holders(path, roots);
    std::string m = path + ": busy: ";
    // A process whose fd directory cannot be read yields no entries and so is never counted as a
    // holder; that case ends up here.
    if (holders.empty())
        return m + "another program has it open, one this user may not look into: `sudo lsof " + path +
               "` names it; end that program, or give this one another device";
    m += "it is held by ";
    for (size_t i = 0; i < holders.size() && i < MOST_HOLDERS_NAMED; ++i) {
        // Three holders read "a, b and c". With five, the fourth is not the last, so it gets a
        // comma and " and 1 more" follows.
        if (i > 0) m += i + 1 == holders.size() ? " and " : ", ";
        m += "process " + std::to_string(holders[i].pid) + " (" + holders[i].command + ")";
    }
    if (holders.size() > MOST_HOLDERS_NAMED)
        m += " and " + std::to_string(holders.size() - MOST_HOLDERS_NAMED) + " more";
    return m + ": end " + plural(holders.size(), "that program", "those programs") +
           ", or give this one another device";
}

// Collects two sets of groups: those this process runs with, fixed at login, and those the
// database gives the account now. Their difference lets tty_permission_message tell a missing
// membership from one that needs a new login.
Requester requester_now() {
    Requester r;
    r.user = user_name(getuid());
    // With a size of 0 getgroups only returns the count; the second call fills the list, which is
    // emptied if that call fails.
    int n = getgroups(0, nullptr);
    if (n > 0) {
        r.session_groups.resize((size_t)n);
        n = getgroups(n, r.session_groups.data());
        r.session_groups.resize(n > 0 ? (size_t)n : 0);
    }
    // getgroups need not include the effective group, so it is added here; a duplicate does no
    // harm, as the list is only searched.
    r.session_groups.push_back(getegid());
    if (passwd* p = getpwuid(getuid())) {
        // Name and group are copied out first, because the passwd record is static storage that
        // later database calls may overwrite.
        std::string name = p->pw_name;
        gid_t primary = p->pw_gid;
        int count = 64;
        std::vector<gid_t> groups((size_t)count);
        // When 64 entries are too few, getgrouplist fails and sets count to the number needed; the
        // list is grown to that and filled again.
        if (getgrouplist(name.c_str(), primary, groups.data(), &count) < 0 && count > 64) {
            groups.resize((size_t)count);
            getgrouplist(name.c_str(), primary, groups.data(), &count);
        }
        groups.resize(count > 0 ? (size_t)std::min<int>(count, (int)groups.size()) : 0);
        r.account_groups = groups;
    }
    return r;
}

std::string tty_permission_message(const std::string& path, const struct stat& st, const Requester& who) {
    std::string m = path + ": permission denied: ";
    const std::string group = group_name(st.st_gid);
    const std::string owner = user_name(st.st_uid);
    // Both read and write are needed: 0640 & 060 is 040, so a group that may only read counts as
    // kept out.
    const bool group_may = (st.st_mode & 060) == 060;
    // A device of group root is handled here as well, so the advice further down never tells a
    // user to join root.
    if (!group_may || st.st_gid == 0)
        return m + "only its owner " + owner + (group_may ? " and the group root" : "") + " may use it (mode " +
               octal_mode(st.st_mode) + ", group " + group +
               "): have the system give it to a group such as dialout with read and write for the group "
               "(a udev rule with GROUP=\"dialout\", MODE=\"0660\"), then add " +
               who.user + " to that group";
    // The session is checked before the account: a group the process already has cannot be what is
    // missing, while one only the account has takes effect at the next login.
    if (has(who.session_groups, st.st_gid))
        return m + who.user + " is in its group " + group + " (mode " + octal_mode(st.st_mode) +
               "), and still something keeps this program out (an access list, a security module): "
               "`getfacl " +
               path + "` and the system log tell more";
    if (has(who.account_groups, st.st_gid))
        return m + "it is for group " + group + ", and " + who.user +
               " was added to that group after this login began: log out and in again (or start a shell "
               "with `newgrp " +
               group + "`) and run it from there";
    return m + "it is for group " + group + ", and " + who.user + " is not in it: add " + who.user +
           " to it (`sudo usermod -aG " + group + " " + who.user + "`), then log out and in again";
}

std::string tty_permission_message(const std::string& path) {
    struct stat st;
    // stat needs no permission on the device itself, only search permission on the directories
    // leading to it.
    if (stat(path.c_str(), &st) != 0)
        return path + ": permission denied: " + requester_now().user +
               " may not look into a directory on the way to it";
    return tty_permission_message(path, st, requester_now());
}

} // namespace tty
