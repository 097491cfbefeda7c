// The machine's outside-input hook for host file descriptors, through ppoll.
#include "host/machine/fd_watch.h"

#include <poll.h>
#include <time.h>
#include <utility>
#include <vector>

#include "platform/sim/machine.h"

namespace host {

namespace {

struct Watch {
    int fd;
    std::function<void()> readable;
    std::function<void()> before_sleep;
};

std::vector<Watch> watches;

bool poll_watches(uint64_t wait_ns) {
    if (wait_ns > 0) {
        std::vector<Watch> copy = watches; // a callback may unwatch
        for (const Watch& w : copy)
            if (w.before_sleep) w.before_sleep();
    }
    std::vector<pollfd> fds;
    for (const Watch& w : watches) fds.push_back(pollfd{w.fd, POLLIN, 0});
    timespec ts{(time_t)(wait_ns / 1000000000u), (long)(wait_ns % 1000000000u)};
    int n = ppoll(fds.data(), fds.size(), &ts, nullptr);
    if (n <= 0) return false;
    std::vector<Watch> copy = watches; // a callback may unwatch
    for (size_t i = 0; i < fds.size(); ++i) {
        if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
            for (const Watch& w : watches) {
                if (w.fd == copy[i].fd) {
                    copy[i].readable();
                    break;
                }
            }
        }
    }
    return true;
}

} // namespace

void watch_fd(int fd, std::function<void()> readable, std::function<void()> before_sleep) {
    // A machine powered on since the last watch has dropped the hook, and
    // with it every watch made before.
    if (sim::outside_wait() != poll_watches) watches.clear();
    unwatch_fd(fd);
    watches.push_back(Watch{fd, std::move(readable), std::move(before_sleep)});
    sim::set_outside_wait(poll_watches);
}

void unwatch_fd(int fd) {
    for (size_t i = 0; i < watches.size(); ++i) {
        if (watches[i].fd == fd) {
            watches.erase(watches.begin() + (long)i);
            break;
        }
    }
    if (sim::outside_wait() == poll_watches && watches.empty()) sim::set_outside_wait(nullptr);
}

} // namespace host
