// What the tty and TCP lines have in common: a host file descriptor that
// carries the UART's bytes out, and bytes from it handed to the UART one
// character time apart, as they would arrive on a wire.
#pragma once
#include <cstdint>
#include <deque>
#include <string>

#include "host/lines/device_queue.h"
#include "host/lines/input_pacer.h"
#include "host/lines/wall_clock.h"
#include "platform/sim/serial_peer.h"

namespace host {

class DescriptorPeer : public sim::SerialPeer {
public:
    // fd: open, non-blocking. name: how messages name the line.
    DescriptorPeer(int fd, std::string name);
    ~DescriptorPeer() override;
    DescriptorPeer(const DescriptorPeer&) = delete;
    DescriptorPeer& operator=(const DescriptorPeer&) = delete;

    void attach(sim::Uart* uart) override;
    void from_pc(uint8_t byte, uint32_t bit_rate, const line::Framing& framing, sim::MachineTime start) override;
    sim::MachineTime tx_ready(sim::MachineTime now) override;
    void end_at_once() override;
    void close() override;

    const std::string& name() const { return name_; }
    int fd() const { return fd_; }
    bool closed() const { return fd_ < 0; }

protected:
    // What a drain came to: everything sent, the bound reached first, or
    // the device or the far end gone (why says how).
    enum class Drained { All, TimedOut, Gone };
    // The one way a line empties, before it is closed and before its
    // settings change: what it keeps back itself, what waits for the
    // device and what the device has and not yet sent go out, as far as
    // the far end takes them within one bound (drain_bound_ns).
    Drained drain(std::string& why);
    // What the line keeps back itself goes on towards the device as far as
    // it may now; true while some is still held. While some is, a drain
    // reads what the far end sends: it may be what the line waits for.
    virtual bool send_held() { return false; }
    // What the line keeps back itself is dropped: the line is lost.
    virtual void drop_held() {}
    // The device has sent what it was handed, by deadline. A socket sends
    // its own rest after it is closed.
    virtual bool device_sent(WallTime /*deadline*/) { return true; }
    // read() gave 0: whether the other end has gone. On a socket it has; a
    // raw tty gives 0 whenever nothing is waiting.
    virtual bool hung_up_on_empty_read() { return true; }
    // Open and not lost: the line carries bytes.
    bool live() const { return fd_ >= 0 && lost_.empty(); }
    // The line is gone: a message on stderr naming it and why, and from
    // then on nothing more either way (what it keeps back is dropped). The
    // run ends at the machine's next poll point with LINE_LOST_EXIT_CODE;
    // the line is closed, and put back, as the run ends.
    void line_lost(const std::string& reason);
    // Subclasses put back what they changed outside; called once, all_sent
    // false when the drain before it did not get everything out.
    virtual void restore(bool /*all_sent*/) {}
    // Bytes as read from the device, before they reach the UART: a line
    // with a protocol of its own keeps only the data among them (in place)
    // and returns how many.
    virtual size_t take_input(uint8_t* /*bytes*/, size_t n) { return n; }
    // Characters the line holds itself and has not handed to the device.
    virtual size_t held_here() const { return out_.size(); }
    // One character from the UART, carried as n bytes where the line's own
    // protocol escapes it: only the last of them takes line time.
    void send_character(const uint8_t* bytes, size_t n, uint32_t bit_rate, const line::Framing& framing);
    // Bytes of the line's own protocol: they go out after everything queued
    // before them, without waiting for a batch, and take no line time.
    void send_protocol(const uint8_t* bytes, size_t n);
    // As many bytes of the line's own as may wait to go out: while that many
    // wait, nothing more is read from the far end (its requests would only
    // make more answers).
    bool protocol_backlog_full() const;

private:
    void readable();
    void flush_out();
    enum class Write { Done, Wait, Gone };
    // Writes what waits as far as the device takes it now.
    Write write_out(std::string& why);
    void schedule_flush(uint64_t after_ns);
    void watch(bool on);
    bool may_read() const;
    // n bytes from the front of out_ have been written: how many of them
    // are the UART's characters.
    size_t written(size_t n);
    // Queued to go out: when the queue was empty, the wait for the far end
    // to take bytes starts now.
    void queue_out(const uint8_t* bytes, size_t n);

    // Where bytes of one kind are in what is to go out, counted from the
    // first byte the line ever queued.
    struct Spans {
        struct Span {
            uint64_t from, to;
        };
        std::deque<Span> spans;
        size_t waiting = 0; // bytes of the spans not yet written

        void add(uint64_t from, size_t n);
        // Everything before upto has been written: how many of those bytes
        // were the spans'.
        size_t written_up_to(uint64_t upto);
        void clear();
    };

    int fd_;
    std::string name_;
    std::deque<uint8_t> out_;
    uint64_t out_written_ = 0; // bytes of out_ written, ever: out_.front()'s place
    Spans protocol_;           // the line's own protocol in out_
    Spans timeless_;           // bytes in out_ that take no line time: protocol, escapes
    WallTime out_waiting_since_; // the far end last took a byte, or out_ began to wait
    uint64_t flush_event_ = 0;   // pending retry of a write (0: none)
    uint64_t char_ns_ = 0;       // the UART's character time, as its last character went
    DeviceQueue device_;
    InputPacer input_;
    bool watching_ = false; // the fd is looked at for bytes to read
    bool closing_ = false;  // close() has begun: a failed write ends nothing more
    bool gone_ = false;     // ... and a write failed meanwhile
    std::string gone_why_;
    // Why the line carries nothing more, as the operator reads it ("line
    // NAME lost: ..."; "": it carries).
    std::string lost_;
};

// How long a line is given to empty, whichever way it empties (the end of
// the run, a change of its settings, a signal that ends the program): the
// line time of the characters it holds, and a margin for the far end (a
// server's confirmation, an adapter's own buffer). Safe in a signal handler.
uint64_t drain_bound_ns(uint64_t chars, uint64_t char_ns);

// Host lines this process holds open right now (for tests).
unsigned open_host_lines();

} // namespace host
