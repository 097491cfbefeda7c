// The four COM ports of the simulated PC and what their lines lead to.
#include "host/lines/com_wiring.h"

#include <memory>

#include "host/lines/descriptor_peer.h"
#include "line/frame.h"
#include "platform/sim/machine.h"
#include "platform/sim/uart8250.h"

namespace host {

namespace {

// The port owns its peer; the UART is only given a plain pointer to it.
struct ComPort {
    std::shared_ptr<sim::Uart> uart;
    std::unique_ptr<sim::SerialPeer> peer;
};

// Both wiring functions, the lookups and the final drain work on this one table.
ComPort ports[5]; // index 1..4

bool valid_com(int com) { return com >= 1 && com <= 4; }

// The peer is closed first but freed last, after the UART that was attached to it has been
// destroyed.
void unwire(int com) {
    ComPort& p = ports[com];
    if (p.peer) p.peer->close();
    if (p.uart) sim::uart_destroy(p.uart);
    p.peer.reset();
}

std::shared_ptr<sim::Uart> put_uart(int com) {
    return sim::uart_create(com_base(com), com_irq(com), "COM" + std::to_string(com));
}

} // namespace

uint16_t com_base(int com) {
    // The leading 0 fills the unused slot, so COM1 finds 0x3F8 at index 1.
    static const uint16_t bases[5] = {0, 0x3F8, 0x2F8, 0x3E8, 0x2E8};
    return valid_com(com) ? bases[com] : 0;
}

int com_irq(int com) {
    if (!valid_com(com)) return -1;
    return (com == 1 || com == 3) ? 4 : 3;
}

namespace {

// COM com's line's far end, opened or connected; no UART yet, nothing set
// up. want_uart is false for "none" and a port no setting names.
bool open_line(int com, const CheckedLine& line, std::unique_ptr<sim::SerialPeer>& peer, bool& want_uart,
               std::string& error) {
    // A line with no kind, as for a port no setting names, wants no UART.
    want_uart = line.kind && line.kind->uart;
    if (!line.kind || !line.kind->open) return true; // none, or a UART whose line nothing answers
    peer = line.kind->open(line, com, error);
    // A null peer means failure only here, where the kind has an opener; the return above leaves
    // it null on success.
    return peer != nullptr;
}

// The second half of wiring, which reports no failure: whatever can be refused must be opened
// before this, since the old wiring goes first.
void install(int com, std::unique_ptr<sim::SerialPeer> peer, bool want_uart) {
    unwire(com);
    if (!want_uart) return;
    ComPort& p = ports[com];
    p.uart = put_uart(com);
    p.peer = std::move(peer);
    sim::uart_attach_peer(p.uart.get(), p.peer.get());
}

} // namespace

// Fills line with what the setting was recognised as, ready for open_line, and opens nothing
// itself.
bool com_check(const std::string& setting, CheckedLine& line, std::string& error) {
    const LineKind* kind = line_kind_of(setting, line);
    if (!kind) {
        const KindList forms{.far_ends_only = false, .real_lines_first = false, .options_apart = true,
                             .path = "a device path"};
        error = "unknown line \"" + setting + "\" (" + line_kinds_listed(forms) + ")";
        return false;
    }
    // A kind without a check of its own accepts its argument as it stands; trouble with it can
    // then show only on opening.
    return !kind->check || kind->check(line.argument, setting, error);
}

bool com_check(const std::string& setting, std::string& error) {
    CheckedLine ignored;
    return com_check(setting, ignored, error);
}

bool names_host_line(const std::string& setting) {
    CheckedLine line;
    // The kind is read only once the setting is recognised, so an unknown setting gives false.
    return line_kind_of(setting, line) && line.kind->real_time;
}

// Checks, opens, then installs. A failure in either of the first two steps returns before install,
// so the port keeps its earlier wiring.
bool com_wire(int com, const std::string& setting, std::string& error) {
    if (!valid_com(com)) {
        error = "there is no COM" + std::to_string(com) + " (COM1 to COM4)";
        return false;
    }
    CheckedLine line;
    if (!com_check(setting, line, error)) return false;
    std::unique_ptr<sim::SerialPeer> peer;
    bool want_uart = true;
    if (!open_line(com, line, peer, want_uart, error)) return false;
    install(com, std::move(peer), want_uart);
    return true;
}

// Takes lines already checked, in slots 1 to 4, and does not check them again.
bool com_wire_all(const CheckedLine (&lines)[5], int& failed_com, std::string& error) {
    // Every line opened before any is set up: one that cannot be opened
    // (busy, refused) leaves the others as they were found.
    std::unique_ptr<sim::SerialPeer> peers[5];
    bool want_uart[5] = {};
    for (int com = 1; com <= 4; ++com) {
        if (!open_line(com, lines[com], peers[com], want_uart[com], error)) {
            failed_com = com;
            for (auto& peer : peers)
                if (peer) peer->close();
            // The peers opened so far are closed and then freed with the array, and no port in the
            // table has changed. If COM3 fails, those of COM1 and COM2 are closed.
            return false;
        }
    }
    for (int com = 1; com <= 4; ++com) install(com, std::move(peers[com]), want_uart[com]);
    return true;
}

// Lets the simulated machine run on until each UART's transmitter is empty, or a time limit ends
// the wait.
void com_finish_sending() {
    uint64_t longest_char_ns = 0;
    for (int com = 1; com <= 4; ++com) {
        const sim::Uart* u = ports[com].uart.get();
        const uint32_t rate = u ? sim::uart_bit_rate(u) : 0;
        // A port with no UART or no bit rate counts as 0 and does not lengthen the wait.
        const uint64_t char_ns = rate ? line::char_time_ns(rate, sim::uart_framing(u)) : 0;
        // The slowest port sets the limit: a ten-bit character takes about 8.3 ms at 1200 bit/s
        // but 1.04 ms at 9600, so with both in use the limit is worked out from 8.3 ms.
        if (char_ns > longest_char_ns) longest_char_ns = char_ns;
    }
    sim::run_until(
        [] {
            // TEMT is set once both the holding and the shift register are empty, so the last
            // character has fully left, not merely been handed over.
            for (int com = 1; com <= 4; ++com)
                if (ports[com].uart && !(ports[com].uart->lsr & UART_LSR_TEMT)) return false;
            return true;
        },
        drain_bound_ns(2, longest_char_ns));
}

void com_unwire_all() {
    for (int com = 1; com <= 4; ++com) unwire(com);
}

sim::Uart* uart_at(int com) { return valid_com(com) ? ports[com].uart.get() : nullptr; }

sim::SerialPeer* com_peer(int com) { return valid_com(com) ? ports[com].peer.get() : nullptr; }

// Replaces only the far end: a UART already in place stays, and one is made if there is none. The
// old peer is closed before it is let go, and a port number out of range drops the new one.
void com_attach(int com, std::unique_ptr<sim::SerialPeer> peer) {
    if (!valid_com(com)) return;
    ComPort& p = ports[com];
    if (p.peer) p.peer->close();
    if (!p.uart) p.uart = put_uart(com);
    p.peer = std::move(peer);
    sim::uart_attach_peer(p.uart.get(), p.peer.get());
}

} // namespace host
