// The bytes of this modem's download mode, as its maker sets them down for
// whoever writes a downloader. The stand-in speaks from this table alone:
// the downloader keeps its own, so a byte that is wrong on one side shows up
// as a disagreement on the line and in the tests, not as two sides agreeing
// on the same mistake.
#pragma once
#include <cstddef>
#include <cstdint>

namespace modem::wire {

// Wake-up: the ten bytes that take the modem into download mode, all at one
// rate, which the modem takes for the operator's rate from then on.
constexpr size_t ENTRY_LENGTH = 10;
constexpr uint8_t ENTRY_SEQUENCE[ENTRY_LENGTH] = {0x1B, 0x48, 0x56, 0x4E, 0x2D, 0x44, 0x4C, 0x4F, 0x41, 0x44};

// Ready answers to the entry sequence; a downloader takes the three alike.
constexpr uint8_t READY = 0x3F;
constexpr uint8_t READY_ALT1 = 0xE3;
constexpr uint8_t READY_ALT2 = 0xE4;

// Sync: the PC's byte is heard at SYNC_RATE and given back at ECHO_RATE.
constexpr uint8_t SYNC = 0x51;
constexpr uint8_t SYNC_ECHO = SYNC;
constexpr uint32_t SYNC_RATE = 19200;
constexpr uint32_t ECHO_RATE = 9600;

// What the modem says about itself after the echo, at the operator's rate:
// country, platform, a byte that must be zero, and a last byte.
constexpr uint8_t IDENTITY_COUNTRY = 0x00;
constexpr uint8_t IDENTITY_PLATFORM = 13;
constexpr uint8_t IDENTITY_ZERO = 0x00;
constexpr uint8_t IDENTITY_LAST = 0x01;
constexpr uint32_t IDENTITY_LENGTH = 4;

// The PC's answer to the identity: a pass number and that pass's code, or
// the refusal byte alone.
constexpr uint8_t LOADER_PASS_NUMBER = 2;
constexpr uint8_t CODE_PASS_NUMBER = 4;
constexpr uint8_t LOADER_PASS_CODE[2] = {0xA5, 0x5A};
constexpr uint8_t CODE_PASS_CODE[2] = {0xC3, 0x3C};
constexpr uint8_t REFUSAL = 0x00;
constexpr uint32_t PASS_LENGTH = 1 + sizeof CODE_PASS_CODE; // the number, then its code

// Status bytes: the erase, and the verdict after a stream or the error that
// ends one early.
constexpr uint8_t ERASE_STARTED = 21;
constexpr uint8_t ERASE_DONE = 22;
constexpr uint8_t VERDICT_OK = 20;
constexpr uint8_t ERR_LINE_CHECKSUM = 24;
constexpr uint8_t ERR_CRC = 25;
constexpr uint8_t ERR_GAP = 26;
constexpr uint8_t ERR_BLOCK_ERASE = 27;
constexpr uint8_t ERR_WRITE = 28;
constexpr uint8_t ERR_VOLTAGE = 29;

// Flow control the modem sends while it takes a stream.
constexpr uint8_t XON = 0x11;
constexpr uint8_t XOFF = 0x13;

} // namespace modem::wire
