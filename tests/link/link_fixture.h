// A freshly reset simulated PC with a UART on a COM port and a scripted far
// end on its line, for the UART model and the serial link's tests.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "link/link.h"
#include "link/keyboard_lock.h"
#include "link/ticks.h"
#include "host/lines/com_wiring.h"
#include "line/frame.h"
#include "platform/sim/machine.h"
#include "platform/sim/uart8250.h"
#include "run/options.h"

namespace linktest {

struct SentChar {
    uint8_t byte;
    uint32_t rate;
    line::Framing framing;
    uint64_t start_ns;
};

// The far end of the line: records what the PC sends and sends characters
// back one after another, never overlapping on the line.
class ScriptedPeer : public sim::SerialPeer {
public:
    std::vector<SentChar> received;
    std::vector<std::pair<bool, bool>> line_changes; // DTR, RTS
    std::vector<uint32_t> rate_changes;
    std::function<void(const SentChar&)> on_char; // optional reaction
    // A line that takes no character before this (a device whose queue is
    // full): the UART is asked again then.
    uint64_t takes_from_ns = 0;

    void from_pc(uint8_t byte, uint32_t rate, const line::Framing& f, sim::MachineTime start) override {
        received.push_back(SentChar{byte, rate, f, start.ns});
        if (on_char) on_char(received.back());
    }
    sim::MachineTime tx_ready(sim::MachineTime now) override {
        return takes_from_ns > now.ns ? sim::MachineTime(takes_from_ns) : now;
    }
    void line_control(bool dtr, bool rts, sim::MachineTime) override { line_changes.emplace_back(dtr, rts); }
    void pc_rate(uint32_t rate, sim::MachineTime) override { rate_changes.push_back(rate); }

    // Sends a character starting no earlier than at_ns and not before the
    // previous one has left the line; gives its start time.
    uint64_t send(uint8_t byte, uint32_t rate, uint64_t at_ns = 0, line::Framing f = line::Framing()) {
        uint64_t start = at_ns > line_free_ns_ ? at_ns : line_free_ns_;
        if (start < sim::now_ns()) start = sim::now_ns();
        sim::uart_line_input(uart_, byte, rate, f, start);
        line::LineChar c;
        c.start_ns = start;
        c.rate = rate;
        c.framing = f;
        line_free_ns_ = c.end_ns();
        return start;
    }
    uint64_t line_free_ns() const { return line_free_ns_; }
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> v;
        for (const SentChar& c : received) v.push_back(c.byte);
        return v;
    }

private:
    uint64_t line_free_ns_ = 0;
};

// Machine reset, program records at load state, the UART at com with a
// scripted peer, and PortSettings pointing at it.
struct Bench {
    ScriptedPeer* peer = nullptr;
    sim::Uart* uart = nullptr;

    explicit Bench(int com = 2, uint64_t seed = 0, uint32_t poll_cost_ns = 1000, uint8_t divisor = 1) {
        sim::MachineConfig config;
        config.seed = seed;
        config.poll_cost_ns = poll_cost_ns;
        sim::machine_reset(config);
        host::com_unwire_all();
        auto p = std::make_unique<ScriptedPeer>();
        peer = p.get();
        host::com_attach(com, std::move(p));
        uart = host::uart_at(com);
        link_load_state();
        ticks_load_state();
        keyboard_lock_load_state();
        port_settings.com_port = (uint8_t)com;
        port_settings.base_address = host::com_base(com);
        port_settings.irq = (uint8_t)host::com_irq(com);
        port_settings.divisor = divisor;
        port_settings.rate_hundreds = (int16_t)(1152 / divisor);
    }
    ~Bench() { host::com_unwire_all(); }
    Bench(const Bench&) = delete;
    Bench& operator=(const Bench&) = delete;

    uint32_t rate() const { return sim::uart_bit_rate(uart); }
    // Lets virtual time pass as a spinning foreground would.
    void run_for(uint64_t ns) {
        sim::run_until([] { return false; }, ns);
    }
    bool run_until(const std::function<bool()>& done, uint64_t duration_ns = 5000000000ull) {
        return sim::run_until(done, duration_ns);
    }
};

} // namespace linktest
