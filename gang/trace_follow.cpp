/*
 * Reads a growing trace file piece by piece into one parser whose findings build up in shared
 * state, so each follow starts at the byte where the last one stopped. finish reads once more and
 * then tells the parser that nothing else is coming. The two free functions at the end work from
 * an analysis alone and touch no file.
 */
#include "gang/trace_follow.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "diagnosis/analyser.h"
#include "diagnosis/trace_reader.h"

namespace gang {

struct TraceFollower::State {
    diagnosis::Analyser analyser;
    // Built from the analyser, which must therefore stay declared above it.
    diagnosis::TraceReader reader{analyser};
    uint64_t offset = 0;
};

TraceFollower::TraceFollower() : state_(std::make_shared<State>()) {}

void TraceFollower::follow() {
    // Writable because punching the hole below needs it, though the trace is only read.
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return;
    char buf[65536];
    uint64_t from = state_->offset;
    while (true) {
        ssize_t n = pread(fd, buf, sizeof buf, (off_t)state_->offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        state_->reader.feed(buf, (size_t)n);
        state_->offset += (uint64_t)n;
    }
    // orv goes on writing at its own offset; the blocks read are given back.
    // Where the file system cannot punch a hole the trace just stays whole.
    if (state_->offset > from)
        (void)fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, (off_t)state_->offset);
    close(fd);
}

void TraceFollower::finish() {
    follow();
    state_->reader.finish();
}

diagnosis::Analysis TraceFollower::analysis() const { return state_->analyser.result(); }

ModemIdentity identity_of(const diagnosis::Analysis& a) {
    ModemIdentity id;
    for (const diagnosis::HandshakeByte& h : a.handshake) {
        // Bytes the PC sent say nothing of the modem, and a garbled one could give a false
        // identity.
        if (h.from_pc || h.garbled) continue;
        if (h.role == "country" && id.country < 0) id.country = h.byte;
        if (h.role == "platform" && id.platform < 0) id.platform = h.byte;
    }
    return id;
}

bool config_unanswered(const diagnosis::Analysis& a) {
    if (a.outcome == diagnosis::Outcome::ConfigNotTaken) return true;
    if (a.outcome != diagnosis::Outcome::Success) return false;
    for (const diagnosis::ConfigLine& c : a.config)
        if (c.answer.empty()) return true;
    return false;
}

} // namespace gang
