// Host file descriptors the simulated PC waits on (a tty, a socket, the
// operator's keyboard): each has a callback for when it is readable.
#pragma once
#include <functional>

namespace sim {

void watch_fd(int fd, std::function<void()> readable);
void unwatch_fd(int fd);

} // namespace sim
