// The modem's side of the handshake: it hears the entry sequence at whatever
// rate the PC uses, answers ready, takes the sync byte at 19,200 bit/s and
// echoes it at 9,600, sends its identity, checks the pass the PC announces
// and erases its flash.
#pragma once
#include <cstdint>

#include "modem/modem_wire.h"

namespace modem {

class Standin;
struct HeardChar;

struct HandshakeState {
    // the last characters heard, as many as the entry sequence has
    uint8_t window[wire::ENTRY_LENGTH] = {};
    uint32_t window_rate[wire::ENTRY_LENGTH] = {};
    uint32_t window_len = 0;
    // pass number and pass code as they come
    uint8_t pass_bytes[wire::PASS_LENGTH] = {};
    uint32_t pass_have = 0;
};

// True when c completes the entry sequence, all ten at one rate.
bool handshake_entry_matched(Standin& m, const HeardChar& c);
// The entry sequence came at rate: the ready answer follows.
void handshake_entry_heard(Standin& m, uint32_t rate);
// A character while idle, one while waiting for the sync byte, one while
// waiting for the pass.
void handshake_idle_byte(Standin& m, const HeardChar& c);
void handshake_sync_byte(Standin& m, const HeardChar& c);
void handshake_pass_byte(Standin& m, const HeardChar& c);

} // namespace modem
