/*
 * Couples a modem core to a simulated UART, with simulated machine time driving both. Characters
 * from the PC enter the core, and a pump then advances it, drains its output into the UART and
 * keeps at most one wake event pending for the core's next due time. That event pumps again, so
 * output continues while the PC is silent. Closing cancels the event and stops the pumping.
 */
#include "host/lines/standin_peer.h"

#include "line/frame.h"
#include "platform/sim/machine.h"
#include "platform/sim/uart8250.h"

namespace host {

namespace {

void sample(uint8_t byte, uint32_t tx_rate, const line::Framing& tx, uint32_t rx_rate,
            std::vector<std::pair<uint8_t, uint64_t>>& out) {
    for (const line::SampledChar& c : line::sample_character(byte, tx_rate, tx, rx_rate, modem::modem_framing()))
        out.emplace_back(c.byte, c.end_offset_ns);
}

} // namespace

StandinPeer::StandinPeer(const modem::Options& options) : core_(std::make_shared<modem::Standin>(options, sample)) {}

StandinPeer::~StandinPeer() { close(); }

void StandinPeer::close() {
    // The pending event's callback holds a bare this, so it must not outlive the object.
    if (wake_id_) sim::cancel_event(wake_id_);
    wake_id_ = 0;
    wake_at_ = UINT64_MAX;
    closed_ = true;
    uart_ = nullptr;
}

void StandinPeer::from_pc(uint8_t byte, uint32_t bit_rate, const line::Framing& framing, sim::MachineTime start) {
    if (closed_) return;
    core_->line_in(byte, bit_rate, framing, start.ns);
    pump(sim::now_ns());
}

void StandinPeer::advance(sim::MachineTime now) {
    if (!closed_) pump(now.ns);
}

void StandinPeer::pump(uint64_t now_ns) {
    core_->advance(now_ns);
    modem::SentChar c;
    while (core_->pop_output(c))
        // The UART's receiver takes the character from its start time on.
        sim::uart_line_input(uart_, c.byte, c.rate, modem::modem_framing(), c.start_ns);
    const uint64_t due = core_->next_due_ns();
    // An event for this very time is already pending.
    if (due == wake_at_) return;
    if (wake_id_) sim::cancel_event(wake_id_);
    wake_id_ = 0;
    wake_at_ = due;
    if (due == UINT64_MAX) return;
    wake_id_ = sim::schedule_at(due, [this] {
        // This event has fired: forgetting its id and time keeps pump from cancelling it, or from
        // taking an equal due time as already scheduled.
        wake_id_ = 0;
        wake_at_ = UINT64_MAX;
        pump(sim::now_ns());
    });
}

std::unique_ptr<sim::SerialPeer> make_standin_peer(const std::string& options, std::string& error) {
    modem::Options o;
    if (!modem::parse_options(options, o, error)) return nullptr;
    return std::make_unique<StandinPeer>(o);
}

} // namespace host
