// The serial link: installation, the two rings and the serial interrupt.
#pragma once
#include <stdint.h>
#include "base/hardware.h"
#include "base/port_settings.h"

enum : uint16_t { RX_RING_SIZE = 2048, TX_RING_SIZE = 8192 };

// The modem's flow-control bytes: while flow control is on, the serial
// interrupt takes them out of the received stream and pauses or resumes
// the transmitter.
enum : uint8_t { XON = 0x11, XOFF = 0x13 };

// The bit of flow_control that makes XON and XOFF from the modem count.
enum : uint8_t { FLOW_XON_XOFF = 0x01 };

// Pending transmit bytes at which the senders hold back: link_send_byte
// refuses a byte once this many wait, link_queue_byte reports congestion
// once more than this many do.
enum : uint16_t { TX_CONGESTION_LIMIT = 10 };

template <uint16_t N>
struct ByteRing {
    uint8_t storage[N] = {};
    Shared<uint16_t> head;
    Shared<uint16_t> tail;
    // Stores refused because the ring already held N-1 bytes.
    Shared<uint32_t> dropped;
};

struct SerialLink {
    ByteRing<RX_RING_SIZE> rx_ring;
    ByteRing<TX_RING_SIZE> tx_ring;
    Shared<uint8_t> tx_busy;
    Shared<uint8_t> peer_paused;
    Shared<uint8_t> flow_control;
    // Times the transmitter went on or went idle (a byte handed to THR, or
    // nothing to hand); the tick compares them to find it stuck.
    Shared<uint16_t> tx_moves;
    // Transmitter-empty interrupts the UART lost, which the tick made up for.
    Shared<uint16_t> tx_recoveries;
    // 1 from link_open to link_close.
    Shared<uint8_t> open;
    // The UART and its IRQ line, from the settings link_open was given;
    // written before the serial interrupt is let in.
    uint16_t base_address = 0;
    uint8_t irq = 0;
};

extern SerialLink serial_link;
extern InterruptHandler saved_irq_vector;
extern InterruptHandler saved_tick_vector;

// Installs the handlers and programs the UART at the port's address, IRQ
// line and divisor.
void link_open(const PortSettings& port);
void link_close(void);
// Another bit rate on the open link.
void link_set_divisor(uint8_t divisor);
// From the tick handler: a byte in flight whose transmitter-empty interrupt
// never came is followed as the interrupt would have.
void link_watch_transmitter(void);

bool link_queue_byte(uint8_t byte);
void link_kick_transmitter(void);
// A modem that restarts has forgotten any XOFF it sent before: the pause
// it left is dropped, so it cannot hold back what the next stage sends.
void link_forget_pause(void);
bool link_take_byte(uint8_t& byte);
uint16_t link_tx_pending(void);
bool link_send_byte(uint8_t byte);

void serial_isr(void);

// Empty rings, clear flags (program load).
void link_load_state(void);
