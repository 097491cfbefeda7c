// DOS file opening on the simulated PC: its drive is the host directory the
// program runs in, and as on DOS only a file opens, never a directory, a
// pipe or a device.
#include "base/console.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Opened without waiting, so that a FIFO cannot hold the program up, and
// judged by what was opened, so nothing can be swapped in between.
FILE* console_open_file(const char* name) {
    int fd = ::open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE* file = ::fdopen(fd, "rb");
    if (file == nullptr) ::close(fd);
    return file;
}
