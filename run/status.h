/*
 * Numbers the states and failures of a run, so that one value can steer the phases, pick the final
 * message and supply the exit code.
 */
#pragma once
#include <stdint.h>

typedef int16_t Status;

enum : Status {
    ST_ABORTED_BY_USER = 1,
    ST_CONTINUE = 2,
    ST_DONE = 3,
    ST_UNKNOWN_PARAMETER = 4,
    ST_NON_HEX_NUMBER = 5,
    ST_SYNTAX_A = 6,
    ST_UNSUPPORTED_RATE = 7,
    ST_SYNTAX_B = 8,
    ST_UNSUPPORTED_PORT = 9,
    ST_SYNTAX_C = 10,
    ST_UNSUPPORTED_IRQ = 11,
    ST_SYNTAX_I = 12,
    ST_NOT_RESPONDING = 13,
    ST_HANDSHAKE_COMPLETE = 14,
    ST_HANDSHAKE_FAILED = 15,
    ST_PLATFORM_MISMATCH = 16,
    ST_COUNTRY_MISMATCH = 18,
    ST_DOWNLOAD_OK = 20,
    ST_ERASING = 21,
    ST_ERASED = 22,
    ST_LOOKING = 23,
    // The modem sends 24 to 29 itself as single bytes, and modem_interruption tests them as one
    // unbroken range.
    ST_BAD_LINE_CHECKSUM = 24,
    ST_BAD_CRC = 25,
    ST_INTER_GAP_TIMEOUT = 26,
    ST_BLOCK_ERASE_ERROR = 27,
    ST_WRITE_ERROR = 28,
    ST_BAD_VOLTAGE = 29,
    ST_IMAGE_CORRUPT = 30,
    ST_UNKNOWN_MESSAGE = 32,
};

// The one status of the run.
extern Status run_status;

void report_status(Status status);
Status show_usage(void);
