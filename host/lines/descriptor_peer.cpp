// The common part of the lines to the world outside: bytes out as the UART
// sends them in batches, bytes in through the input pacer, the device's
// queue before the UART hands over another character, and a line that goes
// away ending the run.
#include "host/lines/descriptor_peer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <unistd.h>
#include <vector>

#include "host/ending/exit_codes.h"
#include "host/machine/fd_watch.h"
#include "line/frame.h"
#include "line/trace.h"
#include "platform/sim/machine.h"
#include "platform/sim/uart8250.h"

namespace host {

namespace {

// A write the device cannot take at once is retried this often.
constexpr uint64_t WRITE_RETRY_NS = 1000000;
// Bytes from the UART are handed to the host in batches at most this much
// later (a dozen characters at 115,200 bit/s), as a serial driver's buffer
// would: one system call per character costs more than the whole machine.
constexpr uint64_t WRITE_BATCH_NS = 1000000;
constexpr size_t WRITE_BATCH_BYTES = 64;
// Beyond the line time of what a line holds, how long it is given to
// empty; and how often a drain looks again meanwhile.
constexpr uint64_t DRAIN_MARGIN_NS = 2000000000ull;
constexpr int DRAIN_LOOK_MS = 5;
// The most bytes that wait to go out before the line counts as backed up:
// no more is read while as many of the line's own (answers to the far end)
// wait, and a far end that takes nothing for OUT_STALL_NS while as many of
// any kind wait is gone. A far end that sends without reading (requests
// whose answers it never takes) cannot make the program's memory grow.
constexpr size_t OUT_BOUND = 4096;

// The lines there are, for open_host_lines. Never destroyed: lines held by
// objects that outlive main (the COM wiring's own records) still find it
// when they go at exit.
std::vector<DescriptorPeer*>& live_lines() {
    static std::vector<DescriptorPeer*>* lines = new std::vector<DescriptorPeer*>;
    return *lines;
}

} // namespace

uint64_t drain_bound_ns(uint64_t chars, uint64_t char_ns) { return chars * char_ns + DRAIN_MARGIN_NS; }

unsigned open_host_lines() {
    unsigned n = 0;
    for (DescriptorPeer* l : live_lines()) n += l->closed() ? 0u : 1u;
    return n;
}

DescriptorPeer::DescriptorPeer(int fd, std::string name) : fd_(fd), name_(std::move(name)) {
    live_lines().push_back(this);
    input_.room_again = [this] { watch(may_read()); };
}

DescriptorPeer::~DescriptorPeer() {
    close();
    auto& lines = live_lines();
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] == this) {
            lines.erase(lines.begin() + (long)i);
            break;
        }
    }
}

void DescriptorPeer::attach(sim::Uart* uart) {
    sim::SerialPeer::attach(uart);
    input_.uart = uart;
    watch(may_read());
}

bool DescriptorPeer::may_read() const { return !pacer_full(input_) && !protocol_backlog_full(); }

bool DescriptorPeer::protocol_backlog_full() const { return protocol_.waiting >= OUT_BOUND; }

void DescriptorPeer::watch(bool on) {
    on = on && live();
    if (fd_ < 0 || on == watching_) return;
    if (on)
        watch_fd(
            fd_, [this] { readable(); },
            [this] {
                if (!out_.empty()) flush_out();
            });
    else unwatch_fd(fd_);
    watching_ = on;
}

void DescriptorPeer::from_pc(uint8_t byte, uint32_t bit_rate, const line::Framing& framing, sim::MachineTime) {
    send_character(&byte, 1, bit_rate, framing);
}

void DescriptorPeer::send_character(const uint8_t* bytes, size_t n, uint32_t bit_rate, const line::Framing& framing) {
    if (!live() || n == 0) return;
    if (bit_rate) char_ns_ = line::char_time_ns(bit_rate, framing);
    pacer_character_sent(input_, sim::now(), sim::host_now(), char_ns_);
    if (n > 1) timeless_.add(out_written_ + out_.size(), n - 1);
    queue_out(bytes, n);
    if (out_.size() >= WRITE_BATCH_BYTES) flush_out();
    else if (flush_event_ == 0) schedule_flush(WRITE_BATCH_NS);
}

sim::MachineTime DescriptorPeer::tx_ready(sim::MachineTime now) {
    if (!live()) return now;
    const sim::HostTime host = sim::host_now();
    const unsigned room = device_room(char_ns_);
    const unsigned queued = (unsigned)held_here() + device_depth(device_, fd_, host, char_ns_);
    const WallTime wall = wall_now();
    const unsigned held = device_look(device_, queued, out_.size(), out_written_, room, wall);
    if (queued < room) return now;
    // Lost: the UART goes on waiting, so that no character is taken for a
    // line that carries nothing more, until the run ends at its next poll
    // point.
    if (device_stuck(device_, wall))
        line_lost("the device has sent nothing for " + std::to_string(OUT_STALL_NS / 1000000000ull) + " s, " +
                  std::to_string(held) + " bytes waiting in it (a hung adapter, or output held by flow control)");
    // Asked again once the device can have sent what is over the room: a
    // time on the host's clock, which the machine's reaches no sooner.
    // After a stall the machine's clock is behind; its transmitter then
    // waits for the wall clock as a slower line would make it.
    const sim::MachineTime ask = sim::on_machine_clock(device_room_at(host, queued - room + 1, char_ns_));
    return ask > now ? ask : now + 1;
}

void DescriptorPeer::close() {
    if (fd_ < 0) return;
    if (uart_ && line::trace_enabled())
        line::trace_event(uart_->name.c_str(), sim::now_ns(),
                          "device queue: largest " + std::to_string(device_.largest) + " characters");
    watch(false);
    closing_ = true;
    // What is still held goes out before the device is put back.
    std::string why;
    const bool all_sent = drain(why) == Drained::All;
    pacer_stop(input_);
    end_at_once(); // what the drain could not send
    restore(all_sent);
    ::close(fd_);
    fd_ = -1;
}

DescriptorPeer::Drained DescriptorPeer::drain(std::string& why) {
    const WallTime deadline =
        wall_now() + drain_bound_ns(held_here() + device_depth(device_, fd_, sim::host_now(), char_ns_), char_ns_);
    for (;;) {
        const bool held = send_held();
        if (write_out(why) == Write::Gone || gone_) {
            if (gone_) why = gone_why_;
            return Drained::Gone;
        }
        if (!held && out_.empty()) break;
        if (wall_now() >= deadline) return Drained::TimedOut;
        // Answers that back up: the far end's requests are left unread.
        const bool read = held && !protocol_backlog_full();
        pollfd p{fd_, (short)((out_.empty() ? 0 : POLLOUT) | (read ? POLLIN : 0)), 0};
        int r = ::poll(&p, 1, DRAIN_LOOK_MS);
        if (r <= 0) continue;
        if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) && !(p.revents & POLLIN)) {
            why = "the other end hung up";
            return Drained::Gone;
        }
        if (!(p.revents & POLLIN)) continue;
        uint8_t buffer[512];
        ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n == 0) {
            why = "the other end hung up";
            return Drained::Gone;
        }
        if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
            why = std::string("read failed: ") + std::strerror(errno);
            return Drained::Gone;
        }
        if (n > 0) take_input(buffer, (size_t)n);
    }
    return device_sent(deadline) ? Drained::All : Drained::TimedOut;
}

void DescriptorPeer::readable() {
    if (!live()) return;
    // No more than the ring holds at one look, whatever the line's own
    // protocol takes out of it: a far end sending only that cannot keep
    // the machine here.
    size_t read_now = 0;
    while (!pacer_full(input_) && read_now < InputPacer::CAPACITY && !protocol_backlog_full()) {
        size_t room = 0;
        uint8_t* into = pacer_free_run(input_, room);
        if (room > InputPacer::CAPACITY - read_now) room = InputPacer::CAPACITY - read_now;
        ssize_t n = ::read(fd_, into, room);
        if (n > 0) {
            read_now += (size_t)n;
            const size_t kept = take_input(into, (size_t)n);
            if (!live()) return;
            pacer_took(input_, kept);
            continue;
        }
        if (n == 0) {
            if (hung_up_on_empty_read()) line_lost("the other end hung up");
            break;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        line_lost(std::string("read failed: ") + std::strerror(errno));
        break;
    }
    if (!live()) return;
    // Full, or answers back up: the fd is left alone until the UART has
    // taken some of it, or the far end some of them.
    watch(may_read());
    pacer_hand_on(input_);
}

void DescriptorPeer::flush_out() {
    std::string why;
    const Write w = write_out(why);
    if (w == Write::Wait) schedule_flush(WRITE_RETRY_NS);
    // All out: a batch's deadline would only wake the machine for nothing.
    if (w == Write::Done && flush_event_) {
        sim::cancel_event(flush_event_);
        flush_event_ = 0;
    }
    if (w == Write::Gone) line_lost(why);
}

DescriptorPeer::Write DescriptorPeer::write_out(std::string& why) {
    while (fd_ >= 0 && !out_.empty()) {
        uint8_t chunk[512];
        size_t n = 0;
        while (n < sizeof chunk && n < out_.size()) {
            chunk[n] = out_[n];
            ++n;
        }
        ssize_t w = ::write(fd_, chunk, n);
        if (w > 0) {
            device_written(device_, written((size_t)w), sim::host_now(), char_ns_);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (out_.size() >= OUT_BOUND && wall_now() - out_waiting_since_ >= OUT_STALL_NS) {
                why = "the other end has taken nothing for " + std::to_string(OUT_STALL_NS / 1000000000ull) + " s, " +
                      std::to_string(out_.size()) + " bytes waiting to go out" +
                      (protocol_backlog_full() ? " (answers to its own requests)" : "");
                return Write::Gone;
            }
            return Write::Wait;
        }
        why = std::string("write failed: ") + std::strerror(w < 0 ? errno : EIO);
        return Write::Gone;
    }
    return Write::Done;
}

void DescriptorPeer::send_protocol(const uint8_t* bytes, size_t n) {
    if (!live() || n == 0) return;
    const uint64_t from = out_written_ + out_.size();
    protocol_.add(from, n);
    timeless_.add(from, n);
    queue_out(bytes, n);
    flush_out();
}

void DescriptorPeer::queue_out(const uint8_t* bytes, size_t n) {
    if (out_.empty()) out_waiting_since_ = wall_now();
    out_.insert(out_.end(), bytes, bytes + n);
}

size_t DescriptorPeer::written(size_t n) {
    out_.erase(out_.begin(), out_.begin() + (long)n);
    out_written_ += n;
    out_waiting_since_ = wall_now();
    const bool was_full = protocol_backlog_full();
    protocol_.written_up_to(out_written_);
    if (was_full && !protocol_backlog_full()) watch(may_read());
    return n - timeless_.written_up_to(out_written_);
}

void DescriptorPeer::Spans::add(uint64_t from, size_t n) {
    if (!spans.empty() && spans.back().to == from) spans.back().to += n;
    else spans.push_back(Span{from, from + n});
    waiting += n;
}

size_t DescriptorPeer::Spans::written_up_to(uint64_t upto) {
    size_t left = 0;
    while (!spans.empty() && spans.front().from < upto) {
        Span& span = spans.front();
        const uint64_t end = span.to < upto ? span.to : upto;
        left += (size_t)(end - span.from);
        if (span.to > upto) {
            span.from = upto;
            break;
        }
        spans.pop_front();
    }
    waiting -= left;
    return left;
}

void DescriptorPeer::Spans::clear() {
    spans.clear();
    waiting = 0;
}

void DescriptorPeer::schedule_flush(uint64_t after_ns) {
    if (flush_event_ || closing_) return;
    flush_event_ = sim::schedule_at(sim::now() + after_ns, [this] {
        flush_event_ = 0;
        flush_out();
    });
}

void DescriptorPeer::end_at_once() {
    if (flush_event_) {
        sim::cancel_event(flush_event_);
        flush_event_ = 0;
    }
    drop_held();
    out_.clear();
    protocol_.clear();
    timeless_.clear();
}

void DescriptorPeer::line_lost(const std::string& reason) {
    // A line being closed is not lost again: its drain stops there.
    if (closing_) {
        gone_ = true;
        gone_why_ = reason;
        return;
    }
    if (!live()) return; // the first loss is the one said
    lost_ = "line " + name_ + " lost: " + reason;
    std::fprintf(stderr, "\norv: %s\n", lost_.c_str());
    std::fflush(stderr);
    // Nothing more either way.
    watch(false);
    pacer_stop(input_);
    end_at_once();
    // The machine's loop ends the run once this callback has returned.
    sim::stop_run(LINE_LOST_EXIT_CODE, lost_);
}

} // namespace host
