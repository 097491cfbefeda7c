// A UART's line on a remote serial port: a Telnet connection to a terminal
// server that speaks the COM-PORT option. The UART's bit rate, framing and
// DTR/RTS travel as commands in the stream, in order with the data: bytes
// sent before a change are given time to leave at the old settings, and
// nothing after it goes out until the server has confirmed the change.
#include "host/lines/rfc2217_line.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <poll.h>
#include <string>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "line/frame.h"
#include "line/parity.h"
#include "host/lines/descriptor_peer.h"
#include "platform/sim/machine.h"
#include "host/lines/tcp_line.h"
#include "host/lines/telnet_com_port.h"
#include "line/trace.h"
#include "platform/sim/uart8250.h"
#include "host/lines/wall_clock.h"

namespace host {

namespace {

// How long the server has to agree to the COM-PORT option after connecting.
constexpr int NEGOTIATION_WAIT_MS = 5000;
// How long the server has to confirm a change of the line's settings.
constexpr uint64_t CONFIRM_WAIT_NS = 3000000000ull;
// Beyond the bytes' own line time: the network and the server's buffers,
// before a rate change may follow the bytes sent ahead of it.
constexpr uint64_t SETTLE_NS = 20000000ull;

uint8_t parity_value(uint8_t parity) {
    const line::ParityRule& rule = line::parity_rule(parity);
    if (!rule.present) return comport::PARITY_NONE;
    if (rule.fixed) return rule.one ? comport::PARITY_MARK : comport::PARITY_SPACE;
    return rule.one ? comport::PARITY_ODD : comport::PARITY_EVEN;
}

// The name of a SET-PARITY value, as the server gave it.
const char* parity_name(uint8_t value) {
    for (uint8_t parity = line::PARITY_NONE; parity <= line::PARITY_SPACE; ++parity)
        if (parity_value(parity) == value) return line::parity_rule(parity).name;
    return "?";
}

std::string setting_text(uint8_t code, uint32_t value) {
    switch (code) {
    case comport::SET_BAUDRATE: return std::to_string(value) + " bit/s";
    case comport::SET_DATASIZE: return std::to_string(value) + " data bits";
    case comport::SET_PARITY: return std::string(parity_name((uint8_t)value)) + " parity";
    default: return std::to_string(value) + " stop bits";
    }
}

const char* command_name(uint8_t code) {
    switch (code) {
    case comport::SET_BAUDRATE: return "SET-BAUDRATE";
    case comport::SET_DATASIZE: return "SET-DATASIZE";
    case comport::SET_PARITY: return "SET-PARITY";
    default: return "SET-STOPSIZE";
    }
}

class Rfc2217Line : public DescriptorPeer {
public:
    Rfc2217Line(int fd, std::string name, const TelnetCodec& codec)
        : DescriptorPeer(fd, std::move(name)), codec_(codec) {}
    ~Rfc2217Line() override { close(); }

    void attach(sim::Uart* uart) override {
        DescriptorPeer::attach(uart);
        // The server's own flow control would swallow the modem's XON/XOFF
        // that the program obeys itself.
        queue_.push_back(Item{.kind = Item::NO_FLOW});
        queue_params(sim::uart_bit_rate(uart), sim::uart_framing(uart));
        queue_.push_back(Item{.kind = Item::CONTROL, .dtr = uart->line_dtr, .rts = uart->line_rts});
        pump();
    }

    void from_pc(uint8_t byte, uint32_t bit_rate, const line::Framing& framing, sim::MachineTime) override {
        if (!live()) return;
        if (bit_rate != 0 && (bit_rate != queued_rate_ || framing != queued_framing_)) queue_params(bit_rate, framing);
        queue_.push_back(Item{.kind = Item::DATA, .byte = byte});
        pump();
    }

    void pc_rate(uint32_t bit_rate, sim::MachineTime) override {
        if (!live() || bit_rate == 0 || bit_rate == queued_rate_) return;
        queue_params(bit_rate, uart_ ? sim::uart_framing(uart_) : queued_framing_);
        pump();
    }

    void line_control(bool dtr, bool rts, sim::MachineTime) override {
        if (!live()) return;
        queue_.push_back(Item{.kind = Item::CONTROL, .dtr = dtr, .rts = rts});
        pump();
    }

    void close() override {
        if (closed()) return;
        port_closing_ = true;
        if (check_event_) {
            sim::cancel_event(check_event_);
            check_event_ = 0;
        }
        if (pump_event_) {
            sim::cancel_event(pump_event_);
            pump_event_ = 0;
        }
        // What the line still holds (a change still to be confirmed, the
        // bytes behind it) goes out in the drain, as far as the server lets it.
        DescriptorPeer::close();
    }

protected:
    // Data behind a change the server has not confirmed waits here: the
    // UART is held by it as by the device's own queue.
    size_t held_here() const override {
        size_t n = DescriptorPeer::held_here();
        for (const Item& it : queue_) n += it.kind == Item::DATA ? 1u : 0u;
        return n;
    }

    bool send_held() override {
        if (failed_) return false;
        pump();
        return !queue_.empty();
    }

    void drop_held() override {
        queue_.clear();
        expected_count_ = 0;
    }

    size_t take_input(uint8_t* bytes, size_t n) override {
        std::vector<uint8_t> answer;
        std::vector<ComPortEvent> events;
        size_t kept = telnet_receive(codec_, bytes, n, bytes, answer, events);
        if (!answer.empty()) send_protocol(answer.data(), answer.size());
        for (const ComPortEvent& e : events) take_event(e);
        return kept;
    }

private:
    struct Item {
        enum Kind : uint8_t { DATA, PARAMS, CONTROL, NO_FLOW } kind;
        uint8_t byte = 0;
        uint32_t rate = 0;
        line::Framing framing{};
        bool dtr = false, rts = false;
    };
    struct Expected {
        uint8_t code;
        uint32_t value;
        bool seen;
    };

    void queue_params(uint32_t rate, const line::Framing& framing) {
        if (rate == 0) return;
        queued_rate_ = rate;
        queued_framing_ = framing;
        // Two changes with nothing between them are one (the divisor's two
        // halves are written one after the other).
        if (!queue_.empty() && queue_.back().kind == Item::PARAMS) {
            queue_.back().rate = rate;
            queue_.back().framing = framing;
            return;
        }
        queue_.push_back(Item{.kind = Item::PARAMS, .rate = rate, .framing = framing});
    }

    bool waiting() const { return expected_count_ > 0 || suspended_; }

    // Hands the queue to the connection as far as it may go now.
    void pump() {
        while (live() && !queue_.empty() && !waiting()) {
            Item it = queue_.front();
            if (it.kind == Item::DATA) {
                queue_.pop_front();
                std::vector<uint8_t> out;
                telnet_send_data(codec_, it.byte, out);
                server_done_ = sim::later_of(server_done_, wall_now()) + char_ns();
                send_character(out.data(), out.size(), sent_rate_, sent_framing_);
                continue;
            }
            if (it.kind == Item::CONTROL || it.kind == Item::NO_FLOW) {
                queue_.pop_front();
                std::vector<uint8_t> out;
                if (it.kind == Item::NO_FLOW) {
                    comport_command(comport::SET_CONTROL, comport::CONTROL_NO_FLOW, 1, out);
                } else {
                    comport_command(comport::SET_CONTROL, it.dtr ? comport::CONTROL_DTR_ON : comport::CONTROL_DTR_OFF,
                                    1, out);
                    comport_command(comport::SET_CONTROL, it.rts ? comport::CONTROL_RTS_ON : comport::CONTROL_RTS_OFF,
                                    1, out);
                }
                send_protocol(out.data(), out.size());
                continue;
            }
            // A change of settings: the bytes before it leave first, at the old ones.
            const WallTime now = wall_now();
            if (sent_rate_ != 0 && now < server_done_ + SETTLE_NS) {
                if (!port_closing_ && pump_event_ == 0) {
                    pump_event_ = sim::schedule_at(sim::now() + (server_done_ + SETTLE_NS - now), [this] {
                        pump_event_ = 0;
                        pump();
                    });
                }
                return;
            }
            queue_.pop_front();
            send_params(it.rate, it.framing);
        }
    }

    void send_params(uint32_t rate, const line::Framing& framing) {
        std::vector<uint8_t> out;
        expected_count_ = 0;
        auto ask = [&](uint8_t code, uint32_t value, unsigned length) {
            comport_command(code, value, length, out);
            expected_[expected_count_++] = Expected{code, value, false};
        };
        bool first = sent_rate_ == 0;
        uint8_t stop = framing.stop_bits >= 2 ? comport::STOPSIZE_2 : comport::STOPSIZE_1;
        if (first || rate != sent_rate_) ask(comport::SET_BAUDRATE, rate, 4);
        if (first || framing.data_bits != sent_framing_.data_bits) ask(comport::SET_DATASIZE, framing.data_bits, 1);
        if (first || framing.parity != sent_framing_.parity) ask(comport::SET_PARITY, parity_value(framing.parity), 1);
        if (first || framing.stop_bits != sent_framing_.stop_bits) ask(comport::SET_STOPSIZE, stop, 1);
        sent_rate_ = rate;
        sent_framing_ = framing;
        if (expected_count_ == 0) return;
        send_protocol(out.data(), out.size());
        trace("asked " + std::to_string(rate) + " bit/s " + framing_text(framing));
        confirm_deadline_ = wall_now() + CONFIRM_WAIT_NS;
        schedule_check(CONFIRM_WAIT_NS);
    }

    void schedule_check(uint64_t after_ns) {
        if (port_closing_ || check_event_) return;
        check_event_ = sim::schedule_at(sim::now() + after_ns, [this] {
            check_event_ = 0;
            check_confirmation();
        });
    }

    void check_confirmation() {
        if (expected_count_ == 0) return;
        const WallTime now = wall_now();
        if (now < confirm_deadline_) {
            schedule_check(confirm_deadline_ - now);
            return;
        }
        for (unsigned i = 0; i < expected_count_; ++i) {
            if (expected_[i].seen) continue;
            fail(std::string("the server did not confirm ") + command_name(expected_[i].code) + " " +
                 setting_text(expected_[i].code, expected_[i].value) + " within " +
                 std::to_string(CONFIRM_WAIT_NS / 1000000000ull) + " s");
        }
    }

    void take_event(const ComPortEvent& e) {
        if (e.kind == ComPortEvent::REFUSED) fail("the server switched the COM-PORT option off");
        if (e.kind != ComPortEvent::REPLY) return;
        uint8_t code = (uint8_t)(e.code - comport::SERVER_REPLY);
        if (code == comport::FLOWCONTROL_SUSPEND) {
            suspended_ = true;
            return;
        }
        if (code == comport::FLOWCONTROL_RESUME) {
            suspended_ = false;
            pump();
            return;
        }
        // Notifications of line and modem state, answers to SET-CONTROL and
        // anything unasked for change nothing here.
        for (unsigned i = 0; i < expected_count_; ++i) {
            Expected& x = expected_[i];
            if (x.seen || x.code != code) continue;
            if (e.value != x.value)
                fail("the server set " + setting_text(code, e.value) + " when " + setting_text(code, x.value) +
                     " was asked");
            x.seen = true;
            break;
        }
        for (unsigned i = 0; i < expected_count_; ++i)
            if (!expected_[i].seen) return;
        if (expected_count_ == 0) return;
        expected_count_ = 0;
        trace("server confirmed " + std::to_string(sent_rate_) + " bit/s " + framing_text(sent_framing_));
        if (check_event_) {
            sim::cancel_event(check_event_);
            check_event_ = 0;
        }
        pump();
    }

    void fail(const std::string& reason) {
        if (port_closing_) {
            // The program has ended already: what is left is dropped.
            failed_ = true;
            drop_held();
            return;
        }
        line_lost(reason);
    }

    uint64_t char_ns() const { return sent_rate_ ? line::char_time_ns(sent_rate_, sent_framing_) : 0; }

    static std::string framing_text(const line::Framing& f) {
        char t[8];
        std::snprintf(t, sizeof t, "%u%c%u", (unsigned)f.data_bits, line::parity_rule(f.parity).letter,
                      (unsigned)f.stop_bits);
        return t;
    }

    void trace(const std::string& text) {
        if (uart_ && line::trace_enabled()) line::trace_event(uart_->name.c_str(), sim::now_ns(), text);
    }

    TelnetCodec codec_;
    std::deque<Item> queue_;
    uint32_t queued_rate_ = 0; // the settings of the last change queued
    line::Framing queued_framing_{};
    uint32_t sent_rate_ = 0; // ... and of the last one sent (0: none yet)
    line::Framing sent_framing_{};
    Expected expected_[4] = {};
    unsigned expected_count_ = 0;
    WallTime confirm_deadline_;
    WallTime server_done_; // when the server will have sent what it has (estimate)
    uint64_t check_event_ = 0;
    uint64_t pump_event_ = 0;
    bool suspended_ = false;
    bool port_closing_ = false; // close() has begun here, before the descriptor's own
    bool failed_ = false;
};

// The option negotiated on a fresh connection, within a bound; data the
// server sends before then is dropped (the UART is not there yet).
bool negotiate(int fd, const std::string& name, TelnetCodec& codec, std::string& error) {
    std::vector<uint8_t> out;
    telnet_start(codec, out);
    const WallTime end = wall_now() + (uint64_t)NEGOTIATION_WAIT_MS * 1000000ull;
    auto settled = [&] {
        return codec.us[telnet::OPT_COM_PORT] != OptionState::WANT_YES &&
               codec.us[telnet::OPT_BINARY] != OptionState::WANT_YES &&
               codec.him[telnet::OPT_BINARY] != OptionState::WANT_YES;
    };
    for (;;) {
        while (!out.empty()) {
            ssize_t w = ::write(fd, out.data(), out.size());
            if (w > 0) {
                out.erase(out.begin(), out.begin() + w);
                continue;
            }
            if (w < 0 && errno == EINTR) continue;
            if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                pollfd p{fd, POLLOUT, 0};
                ::poll(&p, 1, 10);
                if (wall_now() > end) break;
                continue;
            }
            error = name + ": the connection failed: " + std::strerror(w < 0 ? errno : EIO);
            return false;
        }
        if (codec.us[telnet::OPT_COM_PORT] == OptionState::NO) {
            error = name + ": the server refuses the COM-PORT option (RFC 2217), so it cannot carry the line's "
                           "bit rate; turn it on in the server, or use tcp:HOST:PORT for a raw line";
            return false;
        }
        if (settled() && out.empty()) return true;
        const WallTime now = wall_now();
        if (now >= end) {
            if (comport_enabled(codec) && out.empty()) return true;
            error = name + ": no answer to the COM-PORT option (RFC 2217) within " +
                    std::to_string(NEGOTIATION_WAIT_MS / 1000) + " s; is it a Telnet server with RFC 2217 on?";
            return false;
        }
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, (int)((end - now) / 1000000ull) + 1);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) continue;
        uint8_t buffer[512];
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) {
            error = name + ": the server closed the connection before agreeing to the COM-PORT option";
            return false;
        }
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            error = name + ": the connection failed: " + std::strerror(errno);
            return false;
        }
        std::vector<ComPortEvent> events;
        telnet_receive(codec, buffer, (size_t)n, buffer, out, events);
    }
}

} // namespace

std::unique_ptr<sim::SerialPeer> make_rfc2217_peer(const std::string& host_port, std::string& error) {
    std::string name = "rfc2217:" + host_port;
    int fd = tcp_connect(host_port, name, error);
    if (fd < 0) return nullptr;
    TelnetCodec codec;
    if (!negotiate(fd, name, codec, error)) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<Rfc2217Line>(fd, name, codec);
}

} // namespace host
