// The serial link: installing and removing the handlers, the bit rate, the
// two rings and the serial interrupt that moves bytes between them and the UART.
#include "link/link.h"

#include <string.h>

#include "link/pc_ports.h"
#include "link/put_back.h"
#include "link/ticks.h"
#include "base/uart_registers.h"

SerialLink serial_link;
InterruptHandler saved_irq_vector;
InterruptHandler saved_tick_vector;

namespace {

// Register values the link programs.
enum : uint8_t {
    IER_RX_AND_TX_EMPTY = UART_IER_RDA | UART_IER_THRE,
    FCR_FIFOS_OFF = 0x00,
    LCR_8N1 = UART_LCR_WLEN8, // one stop bit, no parity
    MCR_DTR_RTS_OUT2 = UART_MCR_DTR | UART_MCR_RTS | UART_MCR_OUT2,
    MCR_DTR_RTS = UART_MCR_DTR | UART_MCR_RTS,
};

// Causes one serial interrupt serves at most. A UART that never shows
// "nothing pending" (a wrong /A on a live IRQ line, a failing part) would
// otherwise hold the PC with interrupts off for good.
enum : uint8_t { IIR_PASSES_MAX = 16 };

// Pending bytes; one slot always stays free so that full and empty differ.
template <uint16_t N>
uint16_t ring_pending(uint16_t head, uint16_t tail) {
    return (uint16_t)((uint16_t)(head - tail + N) % N);
}

template <uint16_t N>
uint16_t ring_next(uint16_t index) {
    return (uint16_t)(index + 1 == N ? 0 : index + 1);
}

// The UART's interrupt enable and modem control registers as link_open found
// them: IER and OUT2 are put back at close, so that a modem byte after the
// program raises no IRQ for whatever handler comes next. DTR and RTS stay
// on: a modem that resets when DTR drops would lose the configuration just
// sent.
uint8_t found_ier;
uint8_t found_mcr;
// The IRQ line's mask bit as link_open found it (set: masked). A resident
// driver that shares or owns the line keeps its interrupts after the run.
uint8_t found_irq_masked;

// What the tick handler saw of the transmitter at the tick before: a byte
// in flight and the count of transmitter moves then.
struct TransmitterWatch {
    bool busy_seen;
    uint16_t moves_seen;
};
TransmitterWatch tx_watch;

uint16_t uart_port(uint16_t offset) { return (uint16_t)(serial_link.base_address + offset); }

uint8_t irq_vector() { return (uint8_t)(serial_link.irq + IRQ0_VECTOR); }

// IRQ 2 is masked and unmasked on the second 8259A, as IRQ 9.
uint16_t irq_mask_port() { return serial_link.irq == CASCADE_IRQ ? (uint16_t)PIC2_MASK : (uint16_t)PIC_MASK; }

uint8_t irq_mask_bit() {
    return serial_link.irq == CASCADE_IRQ ? (uint8_t)IRQ9_MASK_BIT : (uint8_t)(1u << serial_link.irq);
}

// The four register steps of a divisor change; the caller keeps interrupts off.
void program_divisor(uint8_t divisor) {
    uint8_t lcr = port_in(uart_port(UART_LCR));
    port_out(uart_port(UART_LCR), (uint8_t)(lcr | UART_LCR_DLAB));
    port_out(uart_port(UART_DLL), divisor);
    port_out(uart_port(UART_DLM), 0); // the divisor's high byte
    port_out(uart_port(UART_LCR), lcr);
}

// Foreground store into the transmit ring. A store into a ring that already
// holds N-1 bytes would make it look empty: the byte is dropped and counted.
void tx_store(uint8_t byte) {
    ByteRing<TX_RING_SIZE>& ring = serial_link.tx_ring;
    uint16_t head = ring.head;
    uint16_t next = ring_next<TX_RING_SIZE>(head);
    if (next == (uint16_t)ring.tail) {
        ring.dropped = ring.dropped + 1;
        return;
    }
    ring.storage[head] = byte;
    ring.head = next;
}

// Handler store into the receive ring (interrupts are off: plain accesses).
void rx_store(uint8_t byte) {
    ByteRing<RX_RING_SIZE>& ring = serial_link.rx_ring;
    uint16_t head = ring.head.raw();
    uint16_t next = ring_next<RX_RING_SIZE>(head);
    if (next == ring.tail.raw()) {
        ring.dropped = ring.dropped.raw() + 1;
        return;
    }
    ring.storage[head] = byte;
    ring.head = next;
}

// The transmitter has room: the next byte goes out unless the peer has
// paused the stream or nothing waits. Runs with interrupts off.
void transmitter_empty() {
    ByteRing<TX_RING_SIZE>& ring = serial_link.tx_ring;
    uint16_t tail = ring.tail.raw();
    serial_link.tx_moves = (uint16_t)(serial_link.tx_moves.raw() + 1);
    if (serial_link.peer_paused.raw() == 1 || ring.head.raw() == tail) {
        serial_link.tx_busy = 0;
    } else {
        serial_link.tx_busy = 1;
        uint8_t byte = ring.storage[tail];
        ring.tail = ring_next<TX_RING_SIZE>(tail);
        port_out(uart_port(UART_DATA), byte);
    }
}

} // namespace

void link_set_divisor(uint8_t divisor) {
    uint16_t state = save_interrupt_state();
    disable_interrupts();
    program_divisor(divisor);
    restore_interrupt_state(state);
}

void link_open(const PortSettings& port) {
    disable_interrupts();
    serial_link.base_address = port.base_address;
    serial_link.irq = port.irq;
    uint8_t v = irq_vector();
    saved_irq_vector = get_vector(v);
    saved_tick_vector = get_vector(TICK_VECTOR);
    set_vector(TICK_VECTOR, tick_isr);
    set_vector(v, serial_isr);
    uint8_t lcr = port_in(uart_port(UART_LCR));
    port_out(uart_port(UART_LCR), (uint8_t)(lcr & ~UART_LCR_DLAB)); // B+1 is IER only with DLAB clear
    found_ier = port_in(uart_port(UART_IER));
    found_mcr = port_in(uart_port(UART_MCR));
    (void)port_in(uart_port(UART_DATA));
    port_out(uart_port(UART_IER), IER_RX_AND_TX_EMPTY);
    (void)port_in(uart_port(UART_IER));
    (void)port_in(uart_port(UART_IIR));
    port_out(uart_port(UART_FCR), FCR_FIFOS_OFF);
    program_divisor(port.divisor);
    port_out(uart_port(UART_LCR), LCR_8N1);
    port_out(uart_port(UART_MCR), MCR_DTR_RTS_OUT2);
    (void)port_in(uart_port(UART_MCR));
    (void)port_in(uart_port(UART_LSR));
    (void)port_in(uart_port(UART_MSR));
    uint8_t mask = port_in(irq_mask_port());
    found_irq_masked = (uint8_t)(mask & irq_mask_bit());
    port_out(irq_mask_port(), (uint8_t)(mask & ~irq_mask_bit()));
    if (serial_link.irq == CASCADE_IRQ) {
        // IRQ 9 reaches the CPU only through the cascade.
        uint8_t first = port_in(PIC_MASK);
        port_out(PIC_MASK, (uint8_t)(first & ~(1u << CASCADE_IRQ)));
    }
    port_out(PIC_COMMAND, PIC_EOI);
    tx_watch.busy_seen = false;
    serial_link.open = 1;
    set_terminate_handler(put_back_installed);
    enable_interrupts();
}

// The cascade is never masked: IRQ 8-15 (the clock, the disks, the mouse)
// would be held off after the program.
void link_close(void) {
    disable_interrupts();
    serial_link.open = 0;
    uint8_t v = irq_vector();
    port_out(uart_port(UART_IER), found_ier);
    port_out(uart_port(UART_MCR), (uint8_t)(found_mcr | MCR_DTR_RTS));
    set_vector(TICK_VECTOR, saved_tick_vector);
    set_vector(v, saved_irq_vector);
    uint8_t mask = port_in(irq_mask_port());
    port_out(irq_mask_port(), (uint8_t)((mask & ~irq_mask_bit()) | found_irq_masked));
    port_out(PIC_COMMAND, PIC_EOI);
    enable_interrupts();
}

// A THRE interrupt that never comes (some 8250 and 16450 parts, and
// virtual UARTs, drop one) leaves a byte in flight for ever. A whole tick
// with the transmitter busy and not one move, while the UART says its
// holding register is empty, is many character times: the tick then does
// what the interrupt would have done.
void link_watch_transmitter(void) {
    if (serial_link.tx_busy.raw() != 1) {
        tx_watch.busy_seen = false;
        return;
    }
    uint16_t moves = serial_link.tx_moves.raw();
    if (!tx_watch.busy_seen || moves != tx_watch.moves_seen) {
        tx_watch.busy_seen = true;
        tx_watch.moves_seen = moves;
        return;
    }
    if (!(port_in(uart_port(UART_LSR)) & UART_LSR_THRE)) return;
    serial_link.tx_recoveries = (uint16_t)(serial_link.tx_recoveries.raw() + 1);
    tx_watch.busy_seen = false;
    transmitter_empty();
}

bool link_queue_byte(uint8_t byte) {
    tx_store(byte);
    return link_tx_pending() > TX_CONGESTION_LIMIT;
}

void link_kick_transmitter(void) {
    if (serial_link.tx_busy == 1) return;
    if (serial_link.peer_paused == 1) return;
    ByteRing<TX_RING_SIZE>& ring = serial_link.tx_ring;
    uint16_t tail = ring.tail;
    if ((uint16_t)ring.head == tail) return;
    serial_link.tx_busy = 1;
    uint8_t byte = ring.storage[tail];
    ring.tail = ring_next<TX_RING_SIZE>(tail);
    port_out(uart_port(UART_DATA), byte);
}

bool link_take_byte(uint8_t& byte) {
    ByteRing<RX_RING_SIZE>& ring = serial_link.rx_ring;
    uint16_t tail = ring.tail;
    if ((uint16_t)ring.head == tail) return false;
    byte = ring.storage[tail];
    ring.tail = ring_next<RX_RING_SIZE>(tail);
    return true;
}

uint16_t link_tx_pending(void) {
    uint16_t head = serial_link.tx_ring.head;
    uint16_t tail = serial_link.tx_ring.tail;
    return ring_pending<TX_RING_SIZE>(head, tail);
}

bool link_send_byte(uint8_t byte) {
    if (link_tx_pending() >= TX_CONGESTION_LIMIT) return false;
    tx_store(byte);
    link_kick_transmitter();
    return true;
}

void serial_isr(void) {
    for (uint8_t pass = 0; pass < IIR_PASSES_MAX; pass++) {
        uint8_t iir = (uint8_t)(port_in(uart_port(UART_IIR)) & UART_IIR_ID_MASK);
        if (iir & UART_IIR_NONE) break;
        if (iir & UART_IIR_THRE) {
            transmitter_empty();
        } else if (iir & UART_IIR_RDA) {
            uint8_t byte = port_in(uart_port(UART_DATA));
            if ((serial_link.flow_control.raw() & FLOW_XON_XOFF) && (byte == XOFF || byte == XON)) {
                serial_link.peer_paused = byte == XOFF ? 1 : 0;
            } else {
                rx_store(byte);
            }
        } else {
            break;
        }
    }
    port_out(PIC_COMMAND, PIC_EOI);
}

void link_forget_pause(void) { serial_link.peer_paused = 0; }

void link_load_state(void) {
    memset(serial_link.rx_ring.storage, 0, sizeof serial_link.rx_ring.storage);
    memset(serial_link.tx_ring.storage, 0, sizeof serial_link.tx_ring.storage);
    serial_link.rx_ring.head = 0;
    serial_link.rx_ring.tail = 0;
    serial_link.rx_ring.dropped = 0;
    serial_link.tx_ring.head = 0;
    serial_link.tx_ring.tail = 0;
    serial_link.tx_ring.dropped = 0;
    serial_link.tx_busy = 0;
    serial_link.peer_paused = 0;
    serial_link.flow_control = 0;
    serial_link.tx_moves = 0;
    serial_link.tx_recoveries = 0;
    serial_link.open = 0;
    serial_link.base_address = 0;
    serial_link.irq = 0;
    saved_irq_vector = 0;
    saved_tick_vector = 0;
    found_ier = found_mcr = found_irq_masked = 0;
    tx_watch = TransmitterWatch{};
}
