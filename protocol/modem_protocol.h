// Byte values both ends of the download agree on.
#pragma once
#include <stdint.h>

enum : uint8_t {
    READY_ANSWER = 0x3F,
    READY_ANSWER_ALT1 = 0xE3,
    READY_ANSWER_ALT2 = 0xE4,
    SYNC_BYTE = 0x51,
    LOADER_PASS_NUMBER = 2,
    CODE_PASS_NUMBER = 4,
    REFUSAL_BYTE = 0x00,
    COUNTRY_ANY = 0xE2,
};

// Wakes the modem into its download mode; the same on both passes.
static const uint8_t entry_sequence[10] = {0x1B, 0x48, 0x56, 0x4E, 0x2D, 0x44, 0x4C, 0x4F, 0x41, 0x44};
static const uint8_t loader_pass_code[2] = {0xA5, 0x5A};
static const uint8_t code_pass_code[2] = {0xC3, 0x3C};
