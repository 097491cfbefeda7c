// Writing a whole buffer to a blocking descriptor, across interrupted and
// short writes.
#pragma once
#include <cerrno>
#include <cstddef>
#include <unistd.h>

namespace tty {

// How much was written: all of it, or less when the descriptor failed (the
// reader went away, say) and the rest is lost.
inline size_t write_all(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd, p + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += (size_t)n;
    }
    return done;
}

} // namespace tty
