/*
 * Gathers four header bytes, then count data bytes; the next byte is the checksum, which publishes
 * the record in rec_ and restarts the gathering.
 */
#include "modem/hex_record.h"

#include <cstring>

namespace modem {

bool HexRecordParser::feed(uint8_t byte) {
    sum_ = static_cast<uint8_t>(sum_ + byte);
    if (have_ < 4) {
        head_[have_++] = byte;
        return false;
    }
    const size_t count = head_[0];
    if (have_ < 4 + count) {
        body_[have_ - 4] = byte;
        ++have_;
        return false;
    }
    // This byte is the checksum: the record is complete.
    rec_.count = head_[0];
    rec_.address = static_cast<uint16_t>((head_[1] << 8) | head_[2]);
    rec_.type = head_[3];
    std::memcpy(rec_.data, body_, count);
    std::memset(rec_.data + count, 0, sizeof rec_.data - count);
    rec_.checksum = byte;
    // Every byte was added, checksum included, so a good record sums to 0 modulo 256; a bad one is
    // published too.
    rec_.checksum_ok = (sum_ == 0);
    have_ = 0;
    sum_ = 0;
    return true;
}

void HexRecordParser::reset() {
    rec_ = HexRecord{};
    have_ = 0;
    sum_ = 0;
}

} // namespace modem
