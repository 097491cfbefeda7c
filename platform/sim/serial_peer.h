// What a simulated UART's line is wired to: nothing, the modem stand-in,
// a real serial device, a TCP connection.
#pragma once
#include <cstdint>
#include "line/framing.h"

namespace sim {

struct Uart;

class SerialPeer {
public:
    virtual ~SerialPeer() = default;
    // Called once the UART is attached; the peer sends with uart_line_input().
    virtual void attach(Uart* uart) { uart_ = uart; }
    // A character from the PC left the UART: its start bit began at
    // start_ns and it travelled at bit_rate with this framing.
    virtual void from_pc(uint8_t byte, uint32_t bit_rate, const line::Framing& framing, uint64_t start_ns) = 0;
    // DTR/RTS from MCR, the PC's divisor changes (bit rate), for peers that care.
    virtual void line_control(bool /*dtr*/, bool /*rts*/, uint64_t /*t_ns*/) {}
    virtual void pc_rate(uint32_t /*bit_rate*/, uint64_t /*t_ns*/) {}
    // When the line can take the UART's next character: now_ns or earlier
    // when it can now; otherwise a later time to ask again. A real device
    // takes characters no faster than its wire sends them, and the UART's
    // transmitter waits for it as it would on a slower line. A line that
    // takes whatever comes (the stand-in) always can.
    virtual uint64_t tx_ready_ns(uint64_t now_ns) { return now_ns; }
    // Called at poll points; the peer sends what is due by now.
    virtual void advance(uint64_t /*now_ns*/) {}
    // Machine teardown: restore whatever the peer changed outside (a tty).
    virtual void close() {}

protected:
    Uart* uart_ = nullptr;
};

} // namespace sim
