// The bytes of the download as the analyser recognises them on the line:
// its own table, kept apart from the downloader's and the stand-in's, so
// that a byte one of them gets wrong shows up as a disagreement instead of
// being read back the same wrong way.
#pragma once
#include <cstddef>
#include <cstdint>

namespace diagnosis::wire {

constexpr size_t ENTRY_LENGTH = 10;
constexpr uint8_t ENTRY[ENTRY_LENGTH] = {0x1B, 0x48, 0x56, 0x4E, 0x2D, 0x44, 0x4C, 0x4F, 0x41, 0x44};

constexpr uint8_t READY[3] = {0x3F, 0xE3, 0xE4};
constexpr uint8_t SYNC = 0x51;
constexpr uint32_t SYNC_SEND_RATE = 19200;
constexpr uint32_t SYNC_LISTEN_RATE = 9600;

constexpr size_t IDENTITY_LENGTH = 4; // country, platform, zero, last
constexpr uint8_t COUNTRY_ANY = 0xE2;
constexpr int8_t SUPPORTED_COUNTRIES[1] = {0};
constexpr int8_t SUPPORTED_PLATFORMS[5] = {13, 12, 2, 5, 9};

constexpr uint8_t PASS_NUMBER[3] = {0, 2, 4}; // by pass: 1 loader, 2 code
constexpr size_t PASS_CODE_LENGTH = 2;
constexpr uint8_t REFUSAL = 0x00;

constexpr uint8_t ERASE_STARTED = 21;
constexpr uint8_t ERASE_DONE = 22;
constexpr uint8_t VERDICT_OK = 20;
constexpr uint8_t FIRST_ERROR = 24; // 24..29: the modem's own errors
constexpr uint8_t LAST_ERROR = 29;
constexpr int UNKNOWN_MESSAGE = 32; // what any other byte in a stream gives
constexpr int NOT_RESPONDING = 13;
constexpr int HANDSHAKE_FAILED = 15;
constexpr int PLATFORM_MISMATCH = 16;
constexpr int COUNTRY_MISMATCH = 18;
// The downloader's own codes among the modem's statuses: a modem byte that
// is one of them (from ABORTED_BY_USER up to VERDICT_OK, LOOKING or
// IMAGE_CORRUPT) counts as an unknown message.
constexpr int ABORTED_BY_USER = 1;
constexpr int LOOKING = 23;
constexpr int IMAGE_CORRUPT = 30;
// The other exit codes a run's end mark can hold that a sentence tells
// apart: the downloader's before it sends anything, and the host program's own.
constexpr int USAGE_SHOWN = 3;
constexpr int FIRST_COMMAND_LINE_ERROR = 4; // 4..12: a switch refused
constexpr int LAST_COMMAND_LINE_ERROR = 12;
constexpr int LINE_LOST = 74;
constexpr int SETTING_REFUSED = 78;

constexpr uint8_t XON = 0x11;
constexpr uint8_t XOFF = 0x13;
constexpr uint8_t CONFIG_LINE_END = 0x0D;

// Image records: count, address (2), type, data, checksum.
constexpr size_t RECORD_OVERHEAD = 5;
constexpr uint8_t RECORD_END_OF_FILE = 0x01;

// The downloader's waits, in timer ticks of 65536 / 1193182 s.
constexpr double TICK_MS = 65536.0 * 1000.0 / 1193182.0;
constexpr int HANDSHAKE_TICKS = 180;
constexpr int DRAIN_TICKS = 2;
constexpr int ERASE_WAIT_TICKS = 1092;
constexpr int CONGESTION_TICKS = 180;
constexpr int VERDICT_TICKS = 108;
constexpr int RESET_WAIT_TICKS = 23;

constexpr int BITS_PER_CHARACTER = 10; // 8N1

} // namespace diagnosis::wire
