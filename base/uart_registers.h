// The 8250/16450 UART's registers, counted from its base address, and the
// bits in them: what the link programs and what the simulated PC's UART
// answers, named once for both. Plain constants, so that the real-mode
// build takes them as the Linux one does.
#pragma once
#include <stdint.h>

// Offsets. Three of them are two registers each, told apart by the access
// or by LCR's DLAB bit.
enum : uint16_t {
    UART_DATA = 0, // read RBR, write THR; DLL with DLAB set
    UART_IER = 1,  // DLM with DLAB set
    UART_IIR = 2,  // read; FCR on write
    UART_FCR = 2,
    UART_LCR = 3,
    UART_MCR = 4,
    UART_LSR = 5,
    UART_MSR = 6,
    UART_SCR = 7,
    UART_DLL = 0, // with DLAB set
    UART_DLM = 1,
    UART_REGISTER_COUNT = 8,
};

enum : uint8_t {
    // IER: the interrupt causes let through.
    UART_IER_RDA = 0x01,  // received data available
    UART_IER_THRE = 0x02, // transmitter holding register empty
    UART_IER_RLS = 0x04,  // receiver line status (an error or a break)
    UART_IER_MS = 0x08,   // modem status change
    UART_IER_ALL = 0x0F,  // the bits an 8250 keeps

    // IIR: the pending cause of highest priority. With no-interrupt bit
    // clear, the two bits above it say which.
    UART_IIR_NONE = 0x01,
    UART_IIR_ID_MASK = 0x07,
    UART_IIR_RLS = 0x06,
    UART_IIR_RDA = 0x04,
    UART_IIR_THRE = 0x02,
    UART_IIR_MS = 0x00,

    // LCR: the frame, and the divisor latch.
    UART_LCR_WLEN_MASK = 0x03, // data bits minus 5
    UART_LCR_WLEN8 = 0x03,
    UART_LCR_STOP2 = 0x04,  // two stop bits (1.5 with 5 data bits)
    UART_LCR_PARITY = 0x08, // parity enable
    UART_LCR_EVEN = 0x10,   // even parity select
    UART_LCR_STICK = 0x20,  // stick parity
    UART_LCR_DLAB = 0x80,   // offsets 0 and 1 reach the divisor latch

    // MCR
    UART_MCR_DTR = 0x01,
    UART_MCR_RTS = 0x02,
    UART_MCR_OUT1 = 0x04,
    UART_MCR_OUT2 = 0x08, // on a PC, gates the UART's interrupt onto its IRQ line
    UART_MCR_LOOP = 0x10,
    UART_MCR_ALL = 0x1F, // the bits an 8250 keeps

    // LSR
    UART_LSR_DR = 0x01,   // a character waits in RBR
    UART_LSR_OE = 0x02,   // overrun: a character came before RBR was read
    UART_LSR_PE = 0x04,   // parity error
    UART_LSR_FE = 0x08,   // framing error
    UART_LSR_BI = 0x10,   // break
    UART_LSR_THRE = 0x20, // THR is empty
    UART_LSR_TEMT = 0x40, // THR and the shift register are both empty

    // MSR: the inputs, and the changes since MSR was last read.
    UART_MSR_DCTS = 0x01,
    UART_MSR_DDSR = 0x02,
    UART_MSR_TERI = 0x04, // RI has gone off
    UART_MSR_DDCD = 0x08,
    UART_MSR_DELTAS = 0x0F,
    UART_MSR_CTS = 0x10,
    UART_MSR_DSR = 0x20,
    UART_MSR_RI = 0x40,
    UART_MSR_DCD = 0x80,
};
