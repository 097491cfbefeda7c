// The common part of the lines to the world outside: bytes out as the UART
// sends them, bytes in handed to the UART one character time apart, and a
// line that goes away ending the program cleanly.
#include "host/lines/descriptor_peer.h"
#include "host/ending/run_end.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "line/frame.h"
#include "line/trace.h"
#include "host/machine/fd_watch.h"
#include "platform/sim/machine.h"
#include "platform/sim/uart8250.h"
#include "line/clock.h"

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
// Used to space received bytes while the UART's divisor is 0.
constexpr uint64_t FALLBACK_CHAR_NS = 1000000;
// The most bytes that wait to go out before the line counts as backed up:
// no more is read while as many of the line's own (answers to the far end)
// wait, and a far end that takes nothing for OUT_STALL_NS while as many of
// any kind wait is gone. A far end that sends without reading (requests
// whose answers it never takes) cannot make the program's memory grow.
constexpr size_t OUT_BOUND = 4096;
constexpr uint64_t OUT_STALL_NS = 5000000000ull;
// The device is given this much line time ahead, so that its wire does not
// run dry between two looks at it: the machine, level with the wall clock,
// sleeps at least 0.6 ms between them, and now and then wakes late. A look
// counts the queue in whole characters, the one on the wire among them, so
// the room holds one more than its time: with two characters at 19,200
// bit/s a look found one still on the wire and handed over one, 0.52 ms of
// line time for each sleep of 0.6 ms or more.
constexpr uint64_t ROOM_NS = 3000000;
// ... and never more characters than this: all of them still go out after
// the far end's XOFF has come, with the two in the shift and holding
// registers and what arrives while the XOFF itself is heard, and no more
// than 16 may follow an XOFF. It is the room at 115,200 bit/s, where 3 ms
// would be 36 characters.
constexpr unsigned MOST_ROOM = 11;
constexpr unsigned LEAST_ROOM = 2;
// A byte the host has read is brought forward at most this far on the
// machine's clock, to come before a character the transmitter hands over
// after it was read: what the machine can be behind its own events after a
// late wake on a busy host. After a longer stall the machine catches up at
// once only on what the device has room for.
constexpr uint64_t PULL_BACK_NS = 10000000;

uint64_t wall_ns() { return line::monotonic_ns(); }

// Never destroyed: lines held by objects that outlive main (the COM wiring's
// own records) still find it when they go at exit.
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
    watch(may_read());
}

bool DescriptorPeer::may_read() const { return in_count_ < IN_CAPACITY && !protocol_backlog_full(); }

bool DescriptorPeer::protocol_backlog_full() const { return protocol_.waiting >= OUT_BOUND; }

void DescriptorPeer::watch(bool on) {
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

void DescriptorPeer::from_pc(uint8_t byte, uint32_t bit_rate, const line::Framing& framing, uint64_t) {
    send_character(&byte, 1, bit_rate, framing);
}

void DescriptorPeer::send_character(const uint8_t* bytes, size_t n, uint32_t bit_rate, const line::Framing& framing) {
    if (fd_ < 0 || n == 0) return;
    const uint64_t previous_sent_ns = last_sent_ns_;
    last_sent_ns_ = sim::now_ns();
    last_sent_host_ns_ = sim::host_now_ns();
    const uint64_t previous_char_ns = char_ns_;
    if (bit_rate) char_ns_ = line::char_time_ns(bit_rate, framing);
    bring_input_forward(last_sent_ns_, previous_sent_ns, previous_char_ns);
    if (n > 1) timeless_.add(out_written_ + out_.size(), n - 1);
    queue_out(bytes, n);
    if (out_.size() >= WRITE_BATCH_BYTES) flush_out();
    else if (flush_event_ == 0) schedule_flush(WRITE_BATCH_NS);
}

uint64_t DescriptorPeer::tx_ready_ns(uint64_t now_ns) {
    if (fd_ < 0) return now_ns;
    const uint64_t host = sim::host_now_ns();
    const unsigned room = tx_room();
    const unsigned at_device = device_queue(host);
    const unsigned queued = (unsigned)held_here() + at_device;
    if (queued > largest_queue_) largest_queue_ = queued;
    // A device that sends nothing, by its own count: it holds the UART while
    // what it reports queued, and what it would not take (a full queue),
    // fill the room, and nothing has left it since the look that first
    // found it so. What its rate cannot have sent yet leaves by itself.
    const unsigned held = (unsigned)out_.size() + reported_;
    const uint64_t departed = out_written_ - (reported_ < out_written_ ? reported_ : out_written_);
    const uint64_t wall = wall_ns();
    if (held < room) holding_since_ = 0;
    else if (holding_since_ == 0 || departed != departed_at_look_) holding_since_ = wall;
    departed_at_look_ = departed;
    if (queued < room) return now_ns;
    if (holding_since_ != 0 && wall - holding_since_ >= OUT_STALL_NS)
        line_lost("the device has sent nothing for " + std::to_string(OUT_STALL_NS / 1000000000ull) + " s, " +
                  std::to_string(held) + " bytes waiting in it (a hung adapter, or output held by flow control)");
    // Asked again once the device can have sent what is over the room: a
    // time on the host's clock, which the machine's reaches no sooner.
    // After a stall the machine's clock is behind; its transmitter then
    // waits for the wall clock as a slower line would make it.
    const uint64_t ask = host + (queued - room + 1) * (char_ns_ ? char_ns_ : FALLBACK_CHAR_NS);
    return ask > now_ns ? ask : now_ns + 1;
}

uint64_t DescriptorPeer::arrival_ns() const {
    const uint64_t host = sim::host_now_ns();
    uint64_t at = host;
    if (last_sent_host_ns_ != 0 && last_sent_host_ns_ <= host) {
        const uint64_t after_last = last_sent_ns_ + (host - last_sent_host_ns_);
        if (after_last < at) at = after_last;
    }
    return at > sim::now_ns() ? at : sim::now_ns();
}

unsigned DescriptorPeer::tx_room() const {
    if (char_ns_ == 0) return LEAST_ROOM;
    const uint64_t by_time = (ROOM_NS + char_ns_ - 1) / char_ns_ + 1;
    return by_time < MOST_ROOM ? (unsigned)by_time : MOST_ROOM;
}

unsigned DescriptorPeer::device_queue(uint64_t host_ns) {
    // Asked again once a character could have left it, or after a write:
    // within one look the UART hands over its characters a few
    // microseconds apart, and a count that can only have gone down since
    // holds them no longer than a fresh one would.
    const uint64_t fresh_for = char_ns_ ? char_ns_ : FALLBACK_CHAR_NS;
    if (!reported_valid_ || host_ns < reported_host_ns_ || host_ns - reported_host_ns_ >= fresh_for) {
        int count = 0;
        if (ioctl(fd_, TIOCOUTQ, &count) != 0 || count < 0) count = 0;
        reported_ = (unsigned)count;
        reported_host_ns_ = host_ns;
        reported_valid_ = true;
    }
    const unsigned reported = reported_;
    unsigned by_rate = 0;
    if (char_ns_ && wire_free_ns_ > host_ns) by_rate = (unsigned)((wire_free_ns_ - host_ns + char_ns_ - 1) / char_ns_);
    return reported > by_rate ? reported : by_rate;
}

void DescriptorPeer::advance(uint64_t) {}

void DescriptorPeer::close() {
    if (fd_ < 0) return;
    if (uart_ && line::trace_enabled())
        line::trace_event(uart_->name.c_str(), sim::now_ns(),
                          "device queue: largest " + std::to_string(largest_queue_) + " characters");
    watch(false);
    closing_ = true;
    // What is still held goes out before the device is put back.
    std::string why;
    const bool all_sent = drain(why) == Drained::All;
    if (rx_event_) {
        sim::cancel_event(rx_event_);
        rx_event_ = 0;
    }
    if (flush_event_) {
        sim::cancel_event(flush_event_);
        flush_event_ = 0;
    }
    out_.clear();
    protocol_.clear();
    timeless_.clear();
    restore(all_sent);
    ::close(fd_);
    fd_ = -1;
    in_count_ = 0;
}

DescriptorPeer::Drained DescriptorPeer::drain(std::string& why) {
    const uint64_t deadline = wall_ns() + drain_bound_ns(held_here() + device_queue(sim::host_now_ns()), char_ns_);
    for (;;) {
        const bool held = send_held();
        if (write_out(why) == Write::Gone || gone_) {
            if (gone_) why = gone_why_;
            return Drained::Gone;
        }
        if (!held && out_.empty()) break;
        if (wall_ns() >= deadline) return Drained::TimedOut;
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
    if (fd_ < 0) return;
    // No more than the buffer holds at one look, whatever the line's own
    // protocol takes out of it: a far end sending only that cannot keep
    // the machine here.
    size_t read_now = 0;
    while (in_count_ < IN_CAPACITY && read_now < IN_CAPACITY && !protocol_backlog_full()) {
        // Into the free run of the ring after its last byte.
        size_t end = (in_first_ + in_count_) % IN_CAPACITY;
        size_t room = end >= in_first_ ? IN_CAPACITY - end : in_first_ - end;
        if (room > IN_CAPACITY - read_now) room = IN_CAPACITY - read_now;
        ssize_t n = ::read(fd_, in_ + end, room);
        if (n > 0) {
            read_now += (size_t)n;
            size_t kept = take_input(in_ + end, (size_t)n);
            if (fd_ < 0) return;
            // Bytes on an idle line start no earlier than the host had them,
            // counted from the UART's last character: they come as long
            // after it as they did on the wall clock. After a stall the
            // machine's clock is behind the wall clock; an answer to what
            // the UART sent since (an XOFF) reaches it without waiting for
            // the machine to catch up, and one the far end took its time
            // over (an echo) still keeps that time on the machine's clock.
            if (kept > 0 && in_count_ == 0) {
                const uint64_t start = arrival_ns();
                if (next_rx_start_ < start) {
                    rx_line_free_ns_ = next_rx_start_;
                    next_rx_start_ = start;
                    rx_forward_ = true;
                }
            }
            in_count_ += kept;
            continue;
        }
        if (n == 0) {
            if (hung_up_on_empty_read()) line_lost("the other end hung up");
            break;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        line_lost(std::string("read failed: ") + std::strerror(errno));
    }
    // Full, or answers back up: the fd is left alone until the UART has
    // taken some of it, or the far end some of them.
    watch(may_read());
    if (in_count_ > 0 && rx_event_ == 0) schedule_delivery(next_rx_start_);
}

void DescriptorPeer::schedule_delivery(uint64_t at_ns) {
    uint64_t now = sim::now_ns();
    rx_event_ = sim::schedule_at(at_ns > now ? at_ns : now, [this] {
        rx_event_ = 0;
        deliver();
    });
}

// One character at a time: the UART has a one-byte receiver, and the host
// hands over bursts that a wire would have spread out.
void DescriptorPeer::deliver() {
    if (fd_ < 0 || in_count_ == 0 || !uart_) return;
    uint64_t now = sim::now_ns();
    uint32_t rate = sim::uart_bit_rate(uart_);
    line::Framing framing = sim::uart_framing(uart_);
    uint64_t char_ns = rate ? line::char_time_ns(rate, framing) : FALLBACK_CHAR_NS;
    uint64_t start = now > next_rx_start_ ? now : next_rx_start_;
    rx_forward_ = false;
    uint8_t byte = in_[in_first_];
    in_first_ = (in_first_ + 1) % IN_CAPACITY;
    --in_count_;
    next_rx_start_ = start + char_ns;
    // Half empty: reading again now keeps the UART fed without a system
    // call for every character.
    if (in_count_ <= IN_CAPACITY / 2) watch(may_read());
    // The device sampled the byte itself: it reaches the UART as sent.
    sim::uart_line_input(uart_, byte, rate, framing, start);
    if (in_count_ > 0) schedule_delivery(next_rx_start_);
}

void DescriptorPeer::bring_input_forward(uint64_t tx_start_ns, uint64_t previous_sent_ns, uint64_t previous_char_ns) {
    // Only within a stream of characters at one rate: a character after a
    // pause or a change of rate (a handshake that listens at another rate
    // for its answer, ticks later) leaves the answer at the time it came.
    if (!rx_forward_ || rx_event_ == 0 || next_rx_start_ <= tx_start_ns) return;
    if (previous_sent_ns == 0 || previous_char_ns != char_ns_ || char_ns_ == 0) return;
    if (tx_start_ns > previous_sent_ns + PULL_BACK_NS) return;
    uint64_t at = tx_start_ns;
    if (at < rx_line_free_ns_) at = rx_line_free_ns_;
    if (next_rx_start_ > PULL_BACK_NS && at < next_rx_start_ - PULL_BACK_NS) at = next_rx_start_ - PULL_BACK_NS;
    if (at >= next_rx_start_) return;
    next_rx_start_ = at;
    sim::cancel_event(rx_event_);
    rx_event_ = 0;
    schedule_delivery(at);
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
    if (w != Write::Gone) return;
    // A line being closed is not lost again: its drain stops there.
    if (closing_) {
        gone_ = true;
        gone_why_ = why;
        return;
    }
    line_lost(why);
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
            const size_t chars = written((size_t)w);
            reported_valid_ = false;
            // The device's wire sends them one after the other from now on at the earliest.
            const uint64_t host = sim::host_now_ns();
            if (chars > 0) wire_free_ns_ = (wire_free_ns_ > host ? wire_free_ns_ : host) + (uint64_t)chars * char_ns_;
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (out_.size() >= OUT_BOUND && wall_ns() - out_waiting_since_ >= OUT_STALL_NS) {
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
    if (fd_ < 0 || n == 0) return;
    const uint64_t from = out_written_ + out_.size();
    protocol_.add(from, n);
    timeless_.add(from, n);
    queue_out(bytes, n);
    flush_out();
}

void DescriptorPeer::queue_out(const uint8_t* bytes, size_t n) {
    if (out_.empty()) out_waiting_since_ = wall_ns();
    out_.insert(out_.end(), bytes, bytes + n);
}

size_t DescriptorPeer::written(size_t n) {
    out_.erase(out_.begin(), out_.begin() + (long)n);
    out_written_ += n;
    out_waiting_since_ = wall_ns();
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
    flush_event_ = sim::schedule_at(sim::now_ns() + after_ns, [this] {
        flush_event_ = 0;
        flush_out();
    });
}

void DescriptorPeer::line_lost(const std::string& reason) {
    std::fprintf(stderr, "\norv: line %s lost: %s\n", name_.c_str(), reason.c_str());
    std::fflush(stderr);
    // Every host line is put back now, while the machine still exists; the
    // terminal is put back by its own exit handler. The run ends at once:
    // no line waits for its far end to take what it has not handed to its
    // device; what a device has already is given its time, as at any end.
    std::vector<DescriptorPeer*> lines = live_lines();
    for (DescriptorPeer* l : lines) {
        l->drop_held();
        l->out_.clear();
        l->close();
    }
    run_end(LINE_LOST_EXIT_CODE, "orv: line " + name_ + " lost: " + reason, "line " + name_ + " lost: " + reason);
    std::exit(LINE_LOST_EXIT_CODE);
}

} // namespace host
