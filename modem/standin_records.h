// The modem's side of an image stream: the records go through a receive
// buffer into the flash, XOFF and XON keep the buffer from overflowing, a
// gap, a bad record or a failed write ends the stream with its error byte,
// and the end-of-file record brings the verdict and the restart.
#pragma once
#include <cstdint>
#include <deque>

#include "modem/hex_record.h"

namespace modem {

class Standin;
struct HeardChar;

struct StreamState {
    HexRecordParser parser;
    std::deque<uint8_t> buffer;
    bool flash_busy = false; // programming the last data record
    bool flow_held = false;  // XOFF sent for a full buffer
    bool fault_held = false; // XOFF sent as an ordered fault
    uint32_t count = 0;      // bytes of this stream heard
    uint64_t gap_gen = 0;
    uint64_t gap_deadline = 0;
    bool gap_timer_pending = false;
    uint16_t segment = 0;
};

// The flash is erased: records may come.
void records_begin(Standin& m);
// A character of the stream.
void records_byte(Standin& m, const HeardChar& c);

} // namespace modem
