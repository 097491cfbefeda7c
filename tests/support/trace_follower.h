// A trace file as the program writes it, followed while it grows: each
// complete line is handed over once; a line still being written waits for
// its end. The file need not be there yet.
#pragma once

#include <fcntl.h>
#include <string>
#include <sys/types.h>
#include <unistd.h>

namespace testtrace {

class TraceFollower {
public:
    explicit TraceFollower(std::string path) : path_(std::move(path)) {}
    ~TraceFollower() {
        if (fd_ >= 0) ::close(fd_);
    }
    TraceFollower(const TraceFollower&) = delete;
    TraceFollower& operator=(const TraceFollower&) = delete;

    // The next complete line, without its newline; false when there is none
    // yet (ask again later).
    bool next(std::string& line) {
        for (;;) {
            size_t nl = pending_.find('\n');
            if (nl != std::string::npos) {
                line = pending_.substr(0, nl);
                pending_.erase(0, nl + 1);
                return true;
            }
            if (!read_more()) return false;
        }
    }

private:
    bool read_more() {
        if (fd_ < 0) fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) return false;
        char b[65536];
        ssize_t n = ::read(fd_, b, sizeof b);
        if (n <= 0) return false;
        pending_.append(b, (size_t)n);
        return true;
    }

    std::string path_, pending_;
    int fd_ = -1;
};

} // namespace testtrace
