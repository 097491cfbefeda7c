// Reading an image file: only a regular file of a sane size is read, so that
// a wrong argument is a message and not a hang or all of memory.
#include "modem/program/image.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace modem {

namespace {

// Far beyond any image for a 1 MB flash, far below what would strain memory.
constexpr off_t LONGEST_IMAGE_FILE = 16 * 1024 * 1024;

// Record layout: count, offset high and low, type, data, checksum.
constexpr size_t RECORD_OVERHEAD = 5;
enum : uint8_t { DATA_RECORD = 0x00, END_RECORD = 0x01, SEGMENT_RECORD = 0x02 };
constexpr uint32_t SEGMENT_SIZE = 0x10000;
constexpr uint32_t PARAGRAPH = 16;

const char* kind_of(mode_t m) {
    if (S_ISDIR(m)) return "a directory";
    if (S_ISFIFO(m)) return "a FIFO";
    if (S_ISSOCK(m)) return "a socket";
    if (S_ISCHR(m) || S_ISBLK(m)) return "a device";
    return "something else";
}

bool read_whole(const std::string& path, std::vector<uint8_t>& b, std::string& error) {
    // Non-blocking, so that a FIFO is found out instead of waited on.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        int e = errno;
        error =
            path + (e == ENOENT ? std::string(": no such file") : ": cannot read: " + std::string(std::strerror(e)));
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        error = path + ": cannot read: " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        error = path + ": " + kind_of(st.st_mode) + ", not a regular file: give the path of an image file";
        return false;
    }
    if (st.st_size > LONGEST_IMAGE_FILE) {
        ::close(fd);
        error = path + ": " + std::to_string((long long)st.st_size) + " bytes, too large for an image file";
        return false;
    }
    b.resize((size_t)st.st_size);
    size_t have = 0;
    while (have < b.size()) {
        ssize_t n = ::read(fd, b.data() + have, b.size() - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = path + ": cannot read: " + std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (n == 0) break; // it shrank while being read: what is there is judged
        have += (size_t)n;
    }
    b.resize(have);
    ::close(fd);
    return true;
}

} // namespace

bool read_image_file(const std::string& path, ImageBytes& out, std::string& error) {
    std::vector<uint8_t> b;
    if (!read_whole(path, b, error)) return false;
    size_t i = 0;
    uint32_t segment = 0;
    while (i + RECORD_OVERHEAD <= b.size()) {
        uint8_t count = b[i];
        if (i + RECORD_OVERHEAD + count > b.size()) break;
        uint32_t offset = (uint32_t)b[i + 1] << 8 | b[i + 2];
        uint8_t type = b[i + 3];
        uint8_t sum = 0;
        for (size_t k = 0; k < RECORD_OVERHEAD + count; ++k) sum = (uint8_t)(sum + b[i + k]);
        if (sum != 0) {
            error = path + ": record at byte " + std::to_string(i) + " has a bad checksum";
            return false;
        }
        if (type == DATA_RECORD) {
            for (uint32_t k = 0; k < count; ++k)
                out[segment * PARAGRAPH + ((offset + k) % SEGMENT_SIZE)] = b[i + 4 + k];
        } else if (type == SEGMENT_RECORD && count == 2) {
            segment = (uint32_t)b[i + 4] << 8 | b[i + 5];
        } else if (type == END_RECORD) {
            return true;
        }
        i += RECORD_OVERHEAD + count;
    }
    error = path + ": no end-of-file record";
    return false;
}

} // namespace modem
