#pragma once
#include <stdint.h>

typedef int16_t Status;

// Every outcome of a run has one code; report_status prints its message,
// and a failed run exits with it. 20 to 29 are also the bytes the modem
// sends for its own statuses.
enum : Status {
    ST_ABORTED_BY_USER = 1,     // the operator answered N at the confirmation
    ST_CONTINUE = 2,            // nothing decided yet: the run goes on
    ST_DONE = 3,                // the usage text or the about screen was shown
    ST_UNKNOWN_PARAMETER = 4,   // a switch that does not exist, or no switch at all
    ST_NON_HEX_NUMBER = 5,      // /A with a digit that is not hexadecimal
    ST_SYNTAX_A = 6,            // /A without its '='
    ST_UNSUPPORTED_RATE = 7,    // /B with a rate not in the table
    ST_SYNTAX_B = 8,            // /B without its '='
    ST_UNSUPPORTED_PORT = 9,    // /C with a port other than 1 to 4
    ST_SYNTAX_C = 10,           // /C without its '='
    ST_UNSUPPORTED_IRQ = 11,    // /I with a line other than 2, 3, 4, 5, 7
    ST_SYNTAX_I = 12,           // /I without its '='
    ST_NOT_RESPONDING = 13,     // the modem left a wait unanswered
    ST_HANDSHAKE_COMPLETE = 14, // the modem was accepted and told the pass
    ST_HANDSHAKE_FAILED = 15,   // no sync echo, a short identity, or a nonzero zero byte
    ST_PLATFORM_MISMATCH = 16,  // the modem's platform is not a supported one
    ST_COUNTRY_MISMATCH = 18,   // the modem's target country is not a supported one
    ST_DOWNLOAD_OK = 20,        // modem: the image's CRC checked out
    ST_ERASING = 21,            // modem: flash erase started
    ST_ERASED = 22,             // modem: flash erase complete
    ST_LOOKING = 23,            // the settings stand: the download begins
    ST_BAD_LINE_CHECKSUM = 24,  // modem: a record's checksum was wrong
    ST_BAD_CRC = 25,            // modem: the image's CRC was wrong
    ST_INTER_GAP_TIMEOUT = 26,  // modem: the stream paused too long
    ST_BLOCK_ERASE_ERROR = 27,  // modem: a flash block would not erase
    ST_WRITE_ERROR = 28,        // modem: a flash write failed
    ST_BAD_VOLTAGE = 29,        // modem: the programming voltage is wrong
    ST_IMAGE_CORRUPT = 30,      // the embedded modem code failed its CRC check
    ST_UNKNOWN_MESSAGE = 32,    // the modem sent a byte that is none of its statuses
};
