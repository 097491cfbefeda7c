// The four COM ports of the simulated PC and what their lines lead to.
#include "host/lines/com_wiring.h"

#include <memory>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "host/lines/descriptor_peer.h"
#include "host/lines/standin_peer.h"
#include "host/lines/rfc2217_line.h"
#include "host/lines/tcp_line.h"
#include "host/lines/tty_line.h"
#include "tty/tty_open.h"
#include "modem/options.h"
#include "line/frame.h"
#include "platform/sim/machine.h"
#include "platform/sim/uart8250.h"

namespace host {

namespace {

struct ComPort {
    std::shared_ptr<sim::Uart> uart;
    std::unique_ptr<sim::SerialPeer> peer;
};

ComPort ports[5]; // index 1..4

bool valid_com(int com) { return com >= 1 && com <= 4; }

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
    static const uint16_t bases[5] = {0, 0x3F8, 0x2F8, 0x3E8, 0x2E8};
    return valid_com(com) ? bases[com] : 0;
}

int com_irq(int com) {
    if (!valid_com(com)) return -1;
    return (com == 1 || com == 3) ? 4 : 3;
}

namespace {

// The settings: a word that stands alone, or a prefix that the argument
// follows. A setting that begins with '/' is a device path.
struct KindRow {
    const char* text;
    bool prefix;
    LineKind kind;
};
const KindRow kinds[] = {
    {"none", false, LineKind::None},   {"open", false, LineKind::Open}, {"modem", false, LineKind::Modem},
    {"modem:", true, LineKind::Modem}, {"tcp:", true, LineKind::Tcp},   {"rfc2217:", true, LineKind::Rfc2217},
};

// The kind and argument of a setting; false for none of the known forms.
bool parse_setting(const std::string& setting, CheckedLine& line) {
    line.setting = setting;
    for (const KindRow& row : kinds) {
        const std::string text = row.text;
        if (row.prefix ? setting.rfind(text, 0) == 0 : setting == text) {
            line.kind = row.kind;
            line.argument = row.prefix ? setting.substr(text.size()) : std::string();
            return true;
        }
    }
    line.kind = LineKind::Device;
    line.argument = setting;
    return !setting.empty() && setting[0] == '/';
}

// A device that is the terminal the program runs on (the same device as
// descriptor 0, 1 or 2, or /dev/tty, which is always it): the line would
// take the operator's keystrokes, and with the device raw, Ctrl-C would be
// only a key.
bool is_own_terminal(const std::string& path) {
    struct stat device;
    if (stat(path.c_str(), &device) != 0 || !S_ISCHR(device.st_mode)) return false;
    if (device.st_rdev == makedev(5, 0)) return true;
    for (int fd = 0; fd <= 2; ++fd) {
        struct stat standard;
        if (isatty(fd) && fstat(fd, &standard) == 0 && standard.st_rdev == device.st_rdev) return true;
    }
    return false;
}

// COM com's line's far end, opened or connected; no UART yet, nothing set
// up. want_uart is false for "none".
bool open_line(int com, const CheckedLine& line, std::unique_ptr<sim::SerialPeer>& peer, bool& want_uart,
               std::string& error) {
    want_uart = true;
    switch (line.kind) {
    case LineKind::None: want_uart = false; return true;
    case LineKind::Open: return true; // a UART whose line nothing answers
    case LineKind::Modem: peer = host::make_standin_peer(line.argument, error); break;
    case LineKind::Device: peer = make_tty_peer(line.argument, error, "COM" + std::to_string(com)); break;
    // The TCP line takes its prefix off itself: handed the whole setting, a
    // doubled prefix stays part of the host name, as the check saw it.
    case LineKind::Tcp: peer = make_tcp_peer(line.setting, error); break;
    case LineKind::Rfc2217: peer = make_rfc2217_peer(line.argument, error); break;
    }
    return peer != nullptr;
}

void install(int com, std::unique_ptr<sim::SerialPeer> peer, bool want_uart) {
    unwire(com);
    if (!want_uart) return;
    ComPort& p = ports[com];
    p.uart = put_uart(com);
    p.peer = std::move(peer);
    sim::uart_attach_peer(p.uart.get(), p.peer.get());
}

} // namespace

bool com_check(const std::string& setting, CheckedLine& line, std::string& error) {
    if (!parse_setting(setting, line)) {
        error = "unknown line \"" + setting +
                "\" (none, open, modem, modem:OPTIONS, a device path, tcp:HOST:PORT or rfc2217:HOST:PORT)";
        return false;
    }
    switch (line.kind) {
    case LineKind::None:
    case LineKind::Open: return true;
    case LineKind::Modem: {
        modem::Options ignored;
        return modem::parse_options(line.argument, ignored, error);
    }
    case LineKind::Device:
        if (!tty::tty_check_path(line.argument, error)) return false;
        if (is_own_terminal(line.argument)) {
            error = line.argument + ": is this program's own terminal";
            return false;
        }
        return true;
    case LineKind::Tcp:
    case LineKind::Rfc2217: return check_tcp_address(line.argument, setting, error);
    }
    return false;
}

bool com_check(const std::string& setting, std::string& error) {
    CheckedLine ignored;
    return com_check(setting, ignored, error);
}

bool names_host_line(const std::string& setting) {
    CheckedLine line;
    if (!parse_setting(setting, line)) return false;
    return line.kind == LineKind::Device || line.kind == LineKind::Tcp || line.kind == LineKind::Rfc2217;
}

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
            return false;
        }
    }
    for (int com = 1; com <= 4; ++com) install(com, std::move(peers[com]), want_uart[com]);
    return true;
}

void com_finish_sending() {
    uint64_t longest_char_ns = 0;
    for (int com = 1; com <= 4; ++com) {
        const sim::Uart* u = ports[com].uart.get();
        const uint32_t rate = u ? sim::uart_bit_rate(u) : 0;
        const uint64_t char_ns = rate ? line::char_time_ns(rate, sim::uart_framing(u)) : 0;
        if (char_ns > longest_char_ns) longest_char_ns = char_ns;
    }
    sim::run_until(
        [] {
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

void com_attach(int com, std::unique_ptr<sim::SerialPeer> peer) {
    if (!valid_com(com)) return;
    ComPort& p = ports[com];
    if (p.peer) p.peer->close();
    if (!p.uart) p.uart = put_uart(com);
    p.peer = std::move(peer);
    sim::uart_attach_peer(p.uart.get(), p.peer.get());
}

} // namespace host
