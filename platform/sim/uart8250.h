// The 8250/16450 UART of the simulated PC: one state record, a register read,
// a register write and the interrupt line they drive. A 16550's FCR write is
// accepted and its FIFOs stay off.
//
// The line: a character written to THR moves to the shift register when that
// is free, and leaves as a frame of start bit, data bits, parity and stop bits
// at 115,200 / divisor bit/s; the peer is told when its start bit begins. What
// the peer sends is sampled at the UART's own rate and framing, so a character
// sent at another rate comes out as this UART would see it.
//
// A character moves from THR to the shift register only when the line can
// take it (SerialPeer::tx_ready): on a real device that is when the
// device's queue has room, so THRE, TEMT and their interrupt follow the
// device, not the machine's clock alone.
//
// The peer's advance() is called whenever the program touches the UART's
// registers and at the UART's own line events; a peer that needs time of its
// own schedules events on the machine.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include "base/uart_registers.h"
#include "line/receiver.h"
#include "platform/sim/serial_peer.h"

namespace sim {

struct Uart {
    // Wiring
    uint16_t base = 0;
    int irq = 0;
    std::string name;           // "COM2", for the line trace
    SerialPeer* peer = nullptr; // not owned; null: nothing answers on the line

    // Registers
    uint8_t rbr = 0;
    uint8_t thr = 0;
    uint8_t ier = 0;
    uint8_t lcr = UART_LCR_WLEN8;
    uint8_t mcr = 0;
    uint8_t lsr = UART_LSR_THRE | UART_LSR_TEMT;
    uint8_t msr = 0;
    uint8_t scr = 0;
    uint8_t fcr = 0;  // last FCR write (FIFOs stay off whatever it says)
    uint8_t dll = 12; // 9,600 bit/s until a program sets its own
    uint8_t dlm = 0;

    // Interrupt sources not held in LSR/MSR
    bool thre_pending = false; // THR became empty (or THRE was enabled while it was)
    bool irq_out = false;      // level the UART drives on its IRQ line right now

    // Transmitter
    bool shifting = false;
    bool load_pending = false; // THR written while idle; the shift register takes it shortly
    bool line_wait = false;    // THR holds a character the line cannot take yet; asked again later
    uint8_t tsr = 0;
    uint64_t shift_start_ns = 0;
    uint64_t shift_end_ns = 0;

    // Receiver
    line::Receiver line_in;
    uint64_t hunt_from_ns = 0;  // the receiver looks for a start edge from here on
    bool frame_pending = false; // a start edge is due or found; its frame is being received

    // Modem status inputs from the line
    bool in_cts = false, in_dsr = false, in_ri = false, in_dcd = false;

    // Faults of a bad part, for tests: THRE interrupts it never raises (the
    // next ones THR's emptying would give), and reads of IIR that give
    // iir_stuck_value whatever is pending.
    unsigned thre_to_lose = 0;
    unsigned iir_stuck_reads = 0;
    uint8_t iir_stuck_value = UART_IIR_RLS;

    // Counts, for tests and the trace
    unsigned iir_reads = 0;
    unsigned overruns = 0;
    unsigned garbled = 0;
    unsigned chars_sent = 0;
    unsigned chars_received = 0;

    // Pins as the line sees them (DTR/RTS off in loopback)
    bool line_dtr = false;
    bool line_rts = false;

    std::weak_ptr<Uart> self; // what the UART's scheduled events hold on to
};

// A UART at base on IRQ irq, its ports mapped; the returned pointer owns it.
// Destroying it unmaps the ports and lowers its IRQ line.
std::shared_ptr<Uart> uart_create(uint16_t base, int irq, const std::string& name);
void uart_destroy(std::shared_ptr<Uart>& uart);
void uart_attach_peer(Uart* uart, SerialPeer* peer);

// Register access by offset from the base (UART_DATA..UART_SCR), as the port map calls them.
uint8_t uart_read(Uart& uart, unsigned offset);
void uart_write(Uart& uart, unsigned offset, uint8_t value);
// Interrupt identification as IIR would read now, without the read's side effect.
uint8_t uart_iir_peek(const Uart& uart);
// Recompute the interrupt output (OUT2 gates it onto the IRQ line).
void uart_update_irq(Uart& uart);

uint16_t uart_divisor(const Uart& uart);
uint64_t uart_char_time_ns(const Uart& uart);

// A character from the line reaches the UART: sent at sender_rate with the
// given framing, its start bit beginning at start_ns. The UART samples it at
// its own rate and framing (a mismatch garbles it as real hardware would).
void uart_line_input(Uart* uart, uint8_t byte, uint32_t sender_rate, const line::Framing& framing, uint64_t start_ns);
uint32_t uart_bit_rate(const Uart* uart); // 115,200 / divisor (0 when the divisor is 0)
line::Framing uart_framing(const Uart* uart);

// Modem status inputs (CTS, DSR, RI, DCD) from the line; changes set MSR's delta bits.
void uart_set_modem_inputs(Uart& uart, bool cts, bool dsr, bool ri, bool dcd);

} // namespace sim
