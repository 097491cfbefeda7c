// A streaming parser for binary Intel HEX records (each pair of hex digits
// stored as one byte, records back to back with nothing between them).
#pragma once
#include <cstdint>
#include <cstddef>

namespace modem {

enum : uint8_t { REC_DATA = 0x00, REC_EOF = 0x01, REC_EXT_SEGMENT = 0x02, REC_START_SEGMENT = 0x03 };

struct HexRecord {
    uint8_t count = 0;
    uint16_t address = 0;
    uint8_t type = 0;
    uint8_t data[255] = {};
    uint8_t checksum = 0;
    bool checksum_ok = false;
    size_t length() const { return 5u + count; }
};

class HexRecordParser {
public:
    // Feed one byte; true when it completed a record (see record()).
    bool feed(uint8_t byte);
    // The last completed record; it stays as it is while the next one is
    // still arriving.
    const HexRecord& record() const { return rec_; }
    // Bytes of the current, unfinished record so far.
    size_t partial() const { return have_; }
    void reset();

private:
    HexRecord rec_;
    uint8_t head_[4] = {};
    size_t have_ = 0;
    uint8_t sum_ = 0;
    uint8_t body_[255] = {}; // data of the record still arriving
};

} // namespace modem
