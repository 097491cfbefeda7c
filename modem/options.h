// The modem stand-in's option text: how it behaves and which faults it shows.
//
// One text, comma-separated items KEY=VALUE (or a bare KEY for switches),
// the same after "modem:" in ORV_COMn and for the stand-alone modem. Numbers
// are decimal or 0x-hex; a BYTE is 0..255. Items that differ between the two
// passes take "A/B": A on the loader pass, B on the code pass (a single value
// applies to both). Times are milliseconds of line time.
//
//   silent                    hears everything, never sends a byte
//   start=old|loader          expects the loader pass (old, default) or is
//                             already running the loader (expects the code pass)
//   ready=0x3f|0xe3|0xe4|none ready answer to the entry sequence   (per pass)
//   junk=N                    N stray bytes before the ready answer (per pass)
//   echo=ok|none|BYTE         answer to the sync byte (ok is 0x51) (per pass)
//   echo-delay-ms=N           sync heard -> echo starts (150)      (per pass)
//   country=BYTE platform=BYTE zero=BYTE last=BYTE
//                             identity bytes (0, 13, 0, 1)         (per pass)
//   short-identity=N          only the first N (0..4) identity bytes (per pass)
//   erase-start=BYTE|none erase-end=BYTE|none
//                             erase status bytes (21, 22)          (per pass)
//   erase-ms=N                erase time (1500)                    (per pass)
//   fail-loader=BYTE@OFFSET fail-code=BYTE@OFFSET
//                             send BYTE once OFFSET bytes of that stream have
//                             been heard, and give the stream up
//   xoff-loader=MS|forever@OFFSET xoff-code=MS|forever@OFFSET
//                             send XOFF once OFFSET bytes of that stream have
//                             been heard, XON after MS (never for forever)
//   xoff-config=MS|forever@N  the same after N configuration characters
//   xon-at-end=yes|no         a PC still held at the end-of-file record is let
//                             go with an XON (yes), or left held: the modem
//                             restarts and forgets it ever paused the PC
//   verdict-loader=BYTE|none verdict-code=BYTE|none
//                             verdict after a stream; 20 by default. Faults
//                             found in the stream give their own verdict first.
//   calc-ms=N                 end-of-file record -> verdict (400)  (per pass)
//   restart-ms=N              verdict 20 -> running again (600/2000) (per pass)
//   config=auto|ok|error|mute answer to a command line: auto gives OK for an
//                             empty line or one starting with AT, else ERROR;
//                             mute neither echoes nor answers
//   config-delay-ms=N         carriage return -> answer begins (40)
//   config-pause-ms=N         pause between the answer's characters (0)
//   chatter-ms=N              in command mode, one byte every N ms without
//                             end, whatever it hears (0: back to back, a flood)
//   buffer=N                  receive buffer bytes (256)
//   highwater=N lowwater=N    XOFF above, XON at or below (192, 64)
//   flash-write-us-per-byte=N flash write time per data byte (250)
//   gap-limit-ms=N            longest gap inside a stream before 26 (2000)
#pragma once
#include <cstdint>
#include <string>

#include "modem/modem_wire.h"

namespace modem {

template <typename T>
struct PerPass {
    T loader{};
    T code{};
    // pass_index 0: loader pass, 1: code pass.
    const T& at(int pass_index) const { return pass_index ? code : loader; }
};

constexpr int NO_BYTE = -1; // "none": nothing is sent

struct StreamFault {
    bool on = false;
    uint8_t byte = 0;
    uint32_t offset = 0;
};

struct XoffHold {
    bool on = false;
    bool forever = false;
    uint32_t ms = 0;
    uint32_t offset = 0;
};

enum class ConfigAnswer : uint8_t { Auto, Ok, Error, Mute };

struct Options {
    bool silent = false;
    bool starts_in_loader = false;
    PerPass<int> ready{wire::READY, wire::READY};
    PerPass<uint32_t> junk{0, 0};
    PerPass<int> echo{wire::SYNC_ECHO, wire::SYNC_ECHO};
    PerPass<uint32_t> echo_delay_ms{150, 150};
    PerPass<int> country{wire::IDENTITY_COUNTRY, wire::IDENTITY_COUNTRY};
    PerPass<int> platform{wire::IDENTITY_PLATFORM, wire::IDENTITY_PLATFORM};
    PerPass<int> zero{wire::IDENTITY_ZERO, wire::IDENTITY_ZERO};
    PerPass<int> last{wire::IDENTITY_LAST, wire::IDENTITY_LAST};
    PerPass<uint32_t> identity_count{wire::IDENTITY_LENGTH, wire::IDENTITY_LENGTH};
    PerPass<int> erase_start{wire::ERASE_STARTED, wire::ERASE_STARTED};
    PerPass<int> erase_end{wire::ERASE_DONE, wire::ERASE_DONE};
    PerPass<uint32_t> erase_ms{1500, 1500};
    PerPass<StreamFault> fail;
    PerPass<XoffHold> xoff;
    XoffHold xoff_config;
    bool xon_at_end = true;
    PerPass<int> verdict{wire::VERDICT_OK, wire::VERDICT_OK};
    PerPass<uint32_t> calc_ms{400, 400};
    PerPass<uint32_t> restart_ms{600, 2000};
    ConfigAnswer config = ConfigAnswer::Auto;
    uint32_t config_delay_ms = 40;
    uint32_t config_pause_ms = 0;
    bool chatter = false;
    uint32_t chatter_ms = 0;
    uint32_t buffer = 256;
    uint32_t highwater = 192;
    uint32_t lowwater = 64;
    uint32_t flash_write_us_per_byte = 250;
    uint32_t gap_limit_ms = 2000;
};

// Reads the option text over the defaults in out. False with a message
// naming the item on an unknown key, a malformed or out-of-range value.
bool parse_options(const std::string& text, Options& out, std::string& error);

} // namespace modem
