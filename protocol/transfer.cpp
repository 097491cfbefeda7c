// Streaming the two images to the modem, its verdicts, the restart wait and
// the progress bar.
#include <stdint.h>
#include <stdio.h>

#include "protocol/transfer.h"
#include "protocol/images.h"
#include "protocol/modem_status.h"
#include "link/link.h"
#include "link/ticks.h"
#include "base/console.h"
#include "base/status.h"

enum : uint16_t {
    CONGESTION_TIMEOUT_TICKS = 180,
    VERDICT_TIMEOUT_TICKS = 108,
    // The modem restarts into the loader it was just sent.
    LOADER_RESTART_TICKS = 23,
    BAR_CELLS = 50,
    // 50 marks for the shipped modem code; kept for images of other lengths.
    BYTES_PER_MARK = 6396,
};

enum : uint8_t {
    EMPTY_CELL = 176,
    PROGRESS_MARK = 219,
    BACKSPACE = 8,
};

// Any byte from the modem during a stream ends it: its own error codes
// stand, everything else is an unknown message.
static uint16_t modem_interruption(uint8_t byte) {
    if (byte >= ST_BAD_LINE_CHECKSUM && byte <= ST_BAD_VOLTAGE) {
        return byte;
    }
    return ST_UNKNOWN_MESSAGE;
}

// Waits for the transmit ring to empty. 0 when it did; otherwise the result
// that ends the stream.
static uint16_t congestion_wait(void) {
    tick_countdowns.timeout_ticks = CONGESTION_TIMEOUT_TICKS;
    for (;;) {
        if (tick_countdowns.timeout_ticks == 0) {
            return ST_NOT_RESPONDING;
        }
        uint8_t byte = 0;
        if (link_take_byte(byte)) {
            return modem_interruption(byte);
        }
        link_kick_transmitter();
        if (link_tx_pending() == 0) {
            return 0;
        }
    }
}

uint16_t stream_image(const ImageChunk* chunks, uint16_t chunk_count, bool show_marks) {
    uint16_t progress = 0;
    for (uint16_t c = 0; c < chunk_count; c++) {
        uint16_t length = chunks[c].length;
        for (uint16_t i = 0; i < length; i++) {
            if (show_marks) {
                progress++;
                if (progress == BYTES_PER_MARK) {
                    console_direct_char(PROGRESS_MARK);
                    progress = 0;
                }
            }
            if (link_queue_byte(image_byte(chunks[c], i))) {
                uint16_t result = congestion_wait();
                if (result != 0) {
                    return result;
                }
            } else {
                link_kick_transmitter();
                uint8_t byte = 0;
                if (link_take_byte(byte)) {
                    return modem_interruption(byte);
                }
            }
        }
    }
    return 0;
}

static Status verdict_wait(const char* calculating_line, bool verbose) {
    if (verbose) {
        printf("%s\n", calculating_line);
    }
    tick_countdowns.timeout_ticks = VERDICT_TIMEOUT_TICKS;
    uint8_t byte = 0;
    bool received = false;
    do {
        // The last bytes may still wait in the ring behind an XOFF; its XON
        // restarts nothing by itself.
        link_kick_transmitter();
        received = link_take_byte(byte);
    } while (!received && tick_countdowns.timeout_ticks != 0);
    // A byte that comes as the time runs out counts as no answer.
    if (tick_countdowns.timeout_ticks == 0) {
        return ST_NOT_RESPONDING;
    }
    return status_from_modem(byte);
}

Status send_loader(bool verbose) {
    if (verbose) {
        printf("  Transmitting Loader...\n");
        console_set_cursor(CURSOR_HIDDEN);
    }
    serial_link.flow_control = FLOW_XON_XOFF;
    uint16_t result = stream_image(&image_store.loader, 1, false);
    if (result != 0) {
        return (Status)result;
    }
    return verdict_wait("  Modem Calculating CRC...", verbose);
}

void wait_for_reset(void) {
    tick_countdowns.timeout_ticks = LOADER_RESTART_TICKS;
    printf("  Waiting for modem to reset...\n");
    while (tick_countdowns.timeout_ticks != 0) {}
}

Status send_modem_code(bool verbose) {
    if (verbose) {
        printf("  Transmitting Modem Code...\n");
        console_set_cursor(CURSOR_HIDDEN);
        // Empty cells, then back to the first: each mark covers the next cell.
        printf("  ");
        for (uint16_t i = 0; i < BAR_CELLS; i++) {
            printf("%c", EMPTY_CELL);
        }
        for (uint16_t i = 0; i < BAR_CELLS; i++) {
            printf("%c", BACKSPACE);
        }
    }
    serial_link.flow_control = FLOW_XON_XOFF;
    uint16_t result = stream_image(image_store.modem_code, image_store.modem_code_chunks, verbose);
    if (result != 0) {
        return (Status)result;
    }
    return verdict_wait("\n  Modem Calculating CRC...", verbose);
}
