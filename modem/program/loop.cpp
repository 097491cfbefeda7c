// The loop: the stand-in's timers and output by the wall clock, the line's
// bytes into it with the times and rates they would have had on a wire.
#include "line/clock.h"
#include "modem/program/loop.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include "line/frame.h"
#include "line/trace.h"
#include "modem/modem_wire.h"

namespace modem {

namespace {

constexpr uint64_t MS = 1000000ull;
constexpr uint64_t SECOND = 1000000000ull;
// On a pty, a short sleep: a rate the PC sets between two bytes is seen.
constexpr uint64_t LONGEST_SLEEP_PTY_MS = 2;
constexpr uint64_t LONGEST_SLEEP_MS = 50;
// A pty nobody has opened yet reads as hung up: looked at again after this.
constexpr long UNOPENED_PTY_PAUSE_NS = 20 * 1000000;
constexpr size_t READ_CHUNK = 4096;
// Paced: the receiver is looked at no more often than this (a few
// characters at 115,200 bit/s), as a UART's FIFO is read.
constexpr uint64_t SHORTEST_PACED_WAIT_NS = 100000;

class LineRun {
public:
    LineRun(ModemPort& line, Standin& standin, const Args& a)
        : line_(line),
          standin_(standin),
          a_(a),
          quiet_exit_ns_((uint64_t)quiet_exit_seconds(a) * SECOND),
          deadline_ns_((uint64_t)a.timeout_s * SECOND),
          pty_rate_at_open_(pc_rate(line)) {}

    LineRunEnd run(const volatile sig_atomic_t& stop) {
        while (!stop && step()) {}
        if (stop) end_.reason = "stopped by a signal";
        end_.pc_rates = pc_rates_;
        return end_;
    }

private:
    // One turn: false when the run is over (end_.reason says why).
    bool step() {
        uint64_t now = line_clock_ns();
        if (now >= deadline_ns_) return over("gave up after --timeout");
        if (quiet_exit_ns_ && heard_any_ && now - last_heard_ns_ >= quiet_exit_ns_) return over("the line was quiet");
        standin_.advance(now);
        follow_listen_rate(now);
        trace_journal();
        if (!send_due(now)) return false;
        return take_input(sleep_ms());
    }

    bool over(const std::string& reason) {
        end_.reason = reason;
        return false;
    }

    // The device listens where the stand-in does; the trace says so.
    void follow_listen_rate(uint64_t now) {
        uint32_t listen = standin_.listen_rate();
        if (listen == last_listen_) return;
        last_listen_ = listen;
        line::trace_event(MODEM_LINE_NAME, now,
                          listen ? "EVENT listening at " + std::to_string(listen) + " bit/s"
                                 : std::string("EVENT listening for the entry sequence"));
        set_device_rate(line_, listening_rate());
    }

    uint32_t listening_rate() const { return standin_.listen_rate() ? standin_.listen_rate() : a_.rate; }

    void trace_journal() {
        const Journal& j = standin_.journal();
        for (; traced_heard_ < j.heard.size(); ++traced_heard_) {
            const HeardChar& c = j.heard[traced_heard_];
            line::trace_byte(MODEM_LINE_NAME, 'R', c.byte, c.listen_rate ? c.listen_rate : c.sent_rate, c.t_ns,
                             c.garbled);
        }
        for (; traced_events_ < j.events.size(); ++traced_events_)
            line::trace_event(MODEM_LINE_NAME, j.events[traced_events_].t_ns, "EVENT " + j.events[traced_events_].text);
    }

    // On a pty every rate the PC sets is noted, also one that no byte
    // crosses (the PC listening for the sync echo); the pty's own rate
    // before anyone set one is not.
    void note_pc_rate(uint32_t rate, uint64_t at) {
        if (line_.mode != LineMode::Pty || rate == 0 || rate == last_pc_rate_) return;
        if (last_pc_rate_ == 0 && rate == pty_rate_at_open_ && !heard_any_) return;
        last_pc_rate_ = rate;
        pc_rates_.push_back(rate);
        line::trace_event(MODEM_LINE_NAME, at, "EVENT line set to " + std::to_string(rate) + " bit/s by the PC");
    }

    // Characters go on the line when their start bit is due; false when the
    // line has failed.
    bool send_due(uint64_t now) {
        SentChar c;
        while (standin_.pop_output(c)) out_.push_back(c);
        size_t done = 0;
        bool lost = false;
        for (; done < out_.size() && out_[done].start_ns <= now && line_.fd >= 0; ++done) {
            const SentChar& s = out_[done];
            set_device_rate(line_, s.rate);
            uint32_t pc = pc_rate(line_);
            note_pc_rate(pc, now);
            // A pty carries bytes, not bits: what the PC's UART would make
            // of a character at another rate is worked out here.
            std::vector<uint8_t> bytes;
            if (pc && pc != s.rate) {
                for (const line::SampledChar& g :
                     line::sample_character(s.byte, s.rate, modem_framing(), pc, modem_framing()))
                    bytes.push_back(g.byte);
            } else {
                bytes.push_back(s.byte);
            }
            if (!bytes.empty()) {
                ssize_t w = ::write(line_.fd, bytes.data(), bytes.size());
                if (w < 0 && errno == EAGAIN) break; // the far side is not reading; try again soon
                if (w < 0) {
                    lost = true;
                    break;
                }
            }
            // Traced once it is on the line: a write tried again is one
            // character. Its time is the start bit's on the stand-in's clock,
            // the one the bytes it heard are traced on, so that the trace
            // shows which byte it answered.
            line::trace_byte(MODEM_LINE_NAME, 'T', s.byte, s.rate, s.start_ns, false);
            standin_.hold_char_sent(s, now);
            if (s.byte == wire::XOFF) line::trace_event(MODEM_LINE_NAME, s.start_ns, "XOFF sent");
            if (s.byte == wire::XON) line::trace_event(MODEM_LINE_NAME, s.start_ns, "XON sent");
        }
        out_.erase(out_.begin(), out_.begin() + (long)done);
        if (lost) return over(std::string("the line failed: ") + std::strerror(errno));
        // A device has one rate both ways: back to the listening rate once
        // what was sent has gone out at its own.
        if (out_.empty()) set_device_rate(line_, listening_rate());
        return true;
    }

    // Until the next thing is due, bounded so that the line is looked at.
    int sleep_ms() {
        uint64_t wake = standin_.next_due_ns();
        if (!out_.empty() && out_.front().start_ns < wake) wake = out_.front().start_ns;
        if (deadline_ns_ < wake) wake = deadline_ns_;
        uint64_t now = line_clock_ns();
        uint64_t longest_ms = line_.mode == LineMode::Pty ? LONGEST_SLEEP_PTY_MS : LONGEST_SLEEP_MS;
        note_pc_rate(pc_rate(line_), now);
        return wake <= now ? 0 : (int)std::min<uint64_t>((wake - now + MS - 1) / MS, longest_ms);
    }

    // Waits up to timeout_ms for the line and takes what it brings; false
    // when the downloader has let go of it or the device went away.
    bool take_input(int timeout_ms) {
        pollfd p{line_.fd >= 0 ? line_.fd : line_.listen_fd, POLLIN, 0};
        if (line_.fd >= 0 && a_.paced && backlog_) {
            // Bytes may be waiting while the receiver is busy with the ones
            // before them: nothing to poll for until the next is whole.
            wait_for_receiver(timeout_ms);
            // A raw tty reads 0 when it has nothing: looked at first.
            if (::poll(&p, 1, 0) <= 0) {
                backlog_ = false;
                return true;
            }
        } else if (::poll(&p, 1, timeout_ms) <= 0) {
            return true;
        }
        if (line_.fd < 0) {
            if (accept_connection(line_)) line::trace_event(MODEM_LINE_NAME, line_clock_ns(), "EVENT connected");
            return true;
        }
        uint8_t buffer[READ_CHUNK];
        size_t want = sizeof buffer;
        uint64_t first = 0, char_ns = 0;
        if (a_.paced) {
            // The receiver has taken whole characters only: what the line
            // brings beyond them waits in the kernel, as it waits in front
            // of a UART that is still shifting the one before.
            const uint64_t now = line_clock_ns();
            char_ns = paced_char_ns();
            // A character on an idle line began no earlier than one
            // character time ago: the wait for it ended when it came.
            first = std::max(rx_free_ns_, backlog_ ? 0 : (now > char_ns ? now - char_ns : 0));
            const uint64_t whole = now > first ? (now - first) / char_ns : 0;
            backlog_ = true;
            if (whole == 0) return true;
            want = (size_t)std::min<uint64_t>(whole, sizeof buffer);
        }
        ssize_t n = ::read(line_.fd, buffer, want);
        if (n > 0) {
            if (a_.paced) {
                backlog_ = (size_t)n == want;
                hear_paced(buffer, (size_t)n, first, char_ns);
            } else {
                hear(buffer, (size_t)n);
            }
            return true;
        }
        backlog_ = false;
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
        // The downloader let go of the line (pty: the last holder closed it;
        // TCP: the connection ended). A pty nobody has opened yet reads the
        // same, so only after something was heard.
        if (heard_any_ || line_.mode == LineMode::Listen)
            return over(n == 0 ? "the downloader closed the line" : "the downloader let go of the line");
        if (line_.mode == LineMode::Tty)
            return over(std::string("the device went away: ") + (n == 0 ? "hung up" : std::strerror(errno)));
        timespec pause{0, UNOPENED_PTY_PAUSE_NS};
        nanosleep(&pause, nullptr);
        return true;
    }

    // Until the receiver has the next character whole, at least a short
    // while (a UART's FIFO takes a few before it is read), at most until
    // something else is due.
    void wait_for_receiver(int timeout_ms) {
        const uint64_t now = line_clock_ns();
        const uint64_t whole = rx_free_ns_ + paced_char_ns();
        uint64_t wait = whole > now ? whole - now : 0;
        if (wait < SHORTEST_PACED_WAIT_NS) wait = SHORTEST_PACED_WAIT_NS;
        if (wait > (uint64_t)timeout_ms * MS) wait = (uint64_t)timeout_ms * MS;
        if (wait == 0) return;
        timespec t{(time_t)(wait / SECOND), (long)(wait % SECOND)};
        nanosleep(&t, nullptr);
    }

    // The rate bytes towards the modem travel at: what the pty's settings
    // say, the device's own, or (TCP carries none) the rate the modem
    // listens at.
    uint32_t line_rate() const {
        uint32_t rate = pc_rate(line_);
        if (!rate)
            rate = line_.mode == LineMode::Tty ? (line_.device_rate ? line_.device_rate : a_.rate) : listening_rate();
        return rate;
    }

    // One character's time on the far end's receiver: at the line's rate,
    // or --slower than it (a device whose divisor is off).
    uint64_t paced_char_ns() const {
        const uint64_t ct = line::char_time_ns(line_rate(), modem_framing());
        return ct * 100 / (100 - a_.slower_percent);
    }

    // Paced: each character was whole on the receiver one character time
    // after the one before, the first at first + char_ns.
    void hear_paced(const uint8_t* bytes, size_t n, uint64_t first, uint64_t char_ns) {
        const uint64_t now = line_clock_ns();
        const uint32_t rate = line_rate();
        heard_any_ = true;
        note_pc_rate(rate, now);
        for (size_t i = 0; i < n; ++i) standin_.line_in(bytes[i], rate, modem_framing(), first + i * char_ns);
        rx_free_ns_ = first + n * char_ns;
        last_heard_ns_ = now;
    }

    // The host collected these over the last character times; they started
    // one after the other, the last one just ended. Never ahead of now: a
    // line that brings them faster than the assumed rate (TCP) must not push
    // the modem into the future.
    void hear(const uint8_t* bytes, size_t n) {
        uint64_t now = line_clock_ns();
        uint32_t rate = line_rate();
        // Bytes at the pty's opening rate show that the PC uses it: it is
        // noted before they are.
        heard_any_ = true;
        note_pc_rate(rate, now);
        uint64_t ct = line::char_time_ns(rate, modem_framing());
        uint64_t back = ct * (uint64_t)n;
        uint64_t start = now > back ? now - back : 0;
        if (start < next_in_start_) start = next_in_start_;
        for (size_t i = 0; i < n; ++i) {
            if (start > now) start = now;
            standin_.line_in(bytes[i], rate, modem_framing(), start);
            start += ct;
        }
        next_in_start_ = start;
        last_heard_ns_ = now;
    }

    ModemPort& line_;
    Standin& standin_;
    const Args& a_;
    const uint64_t quiet_exit_ns_;
    const uint64_t deadline_ns_;
    const uint32_t pty_rate_at_open_;
    LineRunEnd end_;
    std::vector<SentChar> out_; // popped, not yet on the line
    size_t traced_heard_ = 0, traced_events_ = 0;
    uint64_t last_heard_ns_ = 0;
    uint64_t next_in_start_ = 0;
    uint64_t rx_free_ns_ = 0; // paced: the receiver has taken every character before this
    bool backlog_ = false;    // paced: the line may hold bytes the receiver has not taken
    bool heard_any_ = false;
    uint32_t last_pc_rate_ = 0, last_listen_ = 0;
    std::vector<uint32_t> pc_rates_;
};

} // namespace

uint64_t line_clock_ns() {
    static const uint64_t base = line::monotonic_ns();
    return line::monotonic_ns() - base;
}

LineRunEnd run_standin_on_line(ModemPort& line, Standin& standin, const Args& a, const volatile sig_atomic_t& stop) {
    return LineRun(line, standin, a).run(stop);
}

} // namespace modem
