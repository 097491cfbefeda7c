// Host file descriptors the simulated PC waits on (a tty, a socket, the
// operator's keyboard): each has a callback for when it is readable.
#pragma once
#include <functional>

namespace host {

// before_sleep, if given, runs each time the machine is about to sleep
// waiting on its descriptors: what a line holds back for a batch goes out
// then, once per wake instead of once per character.
void watch_fd(int fd, std::function<void()> readable, std::function<void()> before_sleep = {});
void unwatch_fd(int fd);

} // namespace host
