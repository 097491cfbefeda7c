// orv-modem's line: a pty pair it creates, a serial device it holds alone,
// or one TCP connection it accepts.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "line/framing.h"
#include "tty/tty_open.h"
#include "modem/program/args.h"

namespace modem {

struct ModemPort {
    LineMode mode = LineMode::None;
    int fd = -1;              // where bytes move (pty master, device, connection)
    int listen_fd = -1;       // --listen, until the connection comes
    std::string shown;        // first line of standard output: where the downloader goes
    tty::TtyFound found;      // --tty: the device as it was found
    bool held = false;        // --tty: found is to be put back
    uint32_t device_rate = 0; // --tty: what the device is set to
};

// Opens the line the command line names; false with the reason.
bool open_modem_port(const Args& a, ModemPort& l, std::string& error);

// A device has one rate both ways: it is set to the rate the modem sends or
// listens at, once what went before has left at the old one.
void set_device_rate(ModemPort& l, uint32_t rate);

// The rate the downloader has set on a pty (0 where the line cannot tell).
uint32_t pc_rate(const ModemPort& l);

// --listen: takes the connection that is waiting; false when none was.
bool accept_connection(ModemPort& l);

// How the modem hears, on a pty, a character the PC sent at another rate or
// framing than it listens at (a Sampler for the stand-in): a pty carries
// bytes, not bits.
void sample_on_pty(uint8_t byte, uint32_t tx_rate, const line::Framing& tx, uint32_t rx_rate,
                   std::vector<std::pair<uint8_t, uint64_t>>& out);

// Puts a device back as it was found and closes everything.
void close_modem_port(ModemPort& l);

} // namespace modem
