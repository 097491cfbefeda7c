// The simulated PC's drive: the host directory the program runs in.
#include "host/machine/dos_drive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace host {

// Opened without waiting, so that a FIFO cannot hold the program up, and
// judged by what was opened, so nothing can be swapped in between.
FILE* host_open_dos_file(const char* name) {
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

} // namespace host
