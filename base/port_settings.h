// Where the modem is: the UART's COM port, IRQ line and base address, and
// the bit rate with its divisor. The command line fills it; the link is
// opened with it.
#pragma once
#include <stdint.h>

// com_port of a port set up by /A or /I rather than from the COM table.
enum : uint8_t { CUSTOM_PORT = 5 };

struct PortSettings {
    uint8_t com_port;
    uint8_t irq;
    uint16_t base_address;
    int16_t rate_hundreds;
    uint8_t divisor; // 115,200 bit/s divided by this
};
