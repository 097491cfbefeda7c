// The four COM ports of the simulated PC and what their lines lead to.
#include "host/com_wiring.h"

#include <memory>

#include "host/line_peer.h"
#include "host/real_lines.h"
#include "platform/sim/uart8250.h"

namespace sim {

namespace {

struct ComPort {
    std::shared_ptr<Uart> uart;
    std::unique_ptr<SerialPeer> peer;
};

// Slot 0 stays empty so that a COM number is the index.
ComPort ports[5];   // index 1..4

bool valid_com(int com) { return com >= 1 && com <= 4; }

// Takes the port down in order: the peer is closed, then the UART goes, and the peer is freed last
// because the UART was attached to it by plain pointer.
void unwire(int com) {
    ComPort& p = ports[com];
    if (p.peer) p.peer->close();
    if (p.uart) uart_destroy(p.uart);
    p.peer.reset();
}

std::shared_ptr<Uart> put_uart(int com) {
    return uart_create(com_base(com), com_irq(com), "COM" + std::to_string(com));
}

} // namespace

uint16_t com_base(int com) {
    static const uint16_t bases[5] = {0, 0x3F8, 0x2F8, 0x3E8, 0x2E8};
    return valid_com(com) ? bases[com] : 0;
}

int com_irq(int com) {
    if (!valid_com(com)) return -1;
    // COM1 and COM3 share IRQ 4, COM2 and COM4 share IRQ 3.
    return (com == 1 || com == 3) ? 4 : 3;
}

// Makes the new line's far end before touching the port, so a setting that fails leaves the
// earlier wiring in place. On success whatever was there is replaced.
bool com_wire(int com, const std::string& setting, std::string& error) {
    if (!valid_com(com)) {
        error = "there is no COM" + std::to_string(com) + " (COM1 to COM4)";
        return false;
    }
    std::unique_ptr<SerialPeer> peer;
    bool want_uart = true;
    if (setting == "none") {
        want_uart = false;
    } else if (setting == "open") {
        // A UART whose line nothing answers.
    } else if (setting == "modem" || setting.rfind("modem:", 0) == 0) {
        // Plain "modem" is 5 characters long and gives empty options; anything longer has its
        // colon at index 5, so the options begin at 6.
        std::string options = setting.size() > 5 ? setting.substr(6) : std::string();
        peer = modem::make_line_peer(options, error);
        if (!peer) return false;
    } else if (!setting.empty() && setting[0] == '/') {
        peer = make_tty_peer(setting, error);
        if (!peer) return false;
    } else if (setting.rfind("tcp:", 0) == 0) {
        peer = make_tcp_peer(setting.substr(4), error);
        if (!peer) return false;
    } else if (setting.rfind("rfc2217:", 0) == 0) {
        peer = make_rfc2217_peer(setting.substr(8), error);
        if (!peer) return false;
    } else {
        error = "unknown line \"" + setting +
                "\" (none, open, modem, modem:OPTIONS, a device path, tcp:HOST:PORT or rfc2217:HOST:PORT)";
        return false;
    }
    unwire(com);
    // "none" ends here, with the old UART and peer already taken down.
    if (!want_uart) return true;
    ComPort& p = ports[com];
    p.uart = put_uart(com);
    p.peer = std::move(peer);
    // The UART gets a plain pointer while the port keeps ownership. For "open" that pointer is
    // null.
    uart_attach_peer(p.uart.get(), p.peer.get());
    return true;
}

void com_unwire_all() {
    for (int com = 1; com <= 4; ++com) unwire(com);
}

Uart* uart_at(int com) { return valid_com(com) ? ports[com].uart.get() : nullptr; }

SerialPeer* com_peer(int com) { return valid_com(com) ? ports[com].peer.get() : nullptr; }

// Takes over the peer and swaps it in under a UART already there, which is kept. For a number
// outside 1 to 4 the peer is simply destroyed on return.
void com_attach(int com, std::unique_ptr<SerialPeer> peer) {
    if (!valid_com(com)) return;
    ComPort& p = ports[com];
    if (p.peer) p.peer->close();
    if (!p.uart) p.uart = put_uart(com);
    p.peer = std::move(peer);
    uart_attach_peer(p.uart.get(), p.peer.get());
}

} // namespace sim
