// What a simulated UART's line is wired to: nothing, the modem stand-in,
// a real serial device, a TCP connection.
#pragma once
#include <cstdint>
#include "line/framing.h"
#include "platform/sim/clock_time.h"

namespace sim {

struct Uart;

class SerialPeer {
public:
    virtual ~SerialPeer() = default;
    // Called once the UART is attached; the peer sends with uart_line_input().
    virtual void attach(Uart* uart) { uart_ = uart; }
    // A character from the PC left the UART: its start bit began at
    // start and it travelled at bit_rate with this framing.
    virtual void from_pc(uint8_t byte, uint32_t bit_rate, const line::Framing& framing, MachineTime start) = 0;
    // DTR/RTS from MCR, the PC's divisor changes (bit rate), for peers that care.
    virtual void line_control(bool /*dtr*/, bool /*rts*/, MachineTime /*at*/) {}
    virtual void pc_rate(uint32_t /*bit_rate*/, MachineTime /*at*/) {}
    // When the line can take the UART's next character: now or earlier
    // when it can now; otherwise a later time to ask again. A real device
    // takes characters no faster than its wire sends them, and the UART's
    // transmitter waits for it as it would on a slower line. A line that
    // takes whatever comes (the stand-in) always can.
    virtual MachineTime tx_ready(MachineTime now) { return now; }
    // Called at poll points; the peer sends what is due by now.
    virtual void advance(MachineTime /*now*/) {}
    // The run ends at once (a line lost): what the peer keeps back itself is
    // dropped rather than sent as it closes; what its device has already
    // is given its time, as at any end.
    virtual void end_at_once() {}
    // Machine teardown: restore whatever the peer changed outside (a tty).
    virtual void close() {}

protected:
    Uart* uart_ = nullptr;
};

} // namespace sim
