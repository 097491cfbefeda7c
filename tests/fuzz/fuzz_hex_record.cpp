// Arbitrary bytes into the record parser, as a line to the modem stand-in
// may carry them: every record it completes must be the bytes it was fed,
// with a checksum verdict that agrees with their sum.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "modem/hex_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    modem::HexRecordParser p;
    size_t start = 0;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0x5A && i % 7 == 3 && p.partial() != 0) {
            p.reset();
            start = i + 1;
            continue;
        }
        const bool done = p.feed(data[i]);
        if (!done) {
            if (p.partial() != i + 1 - start || p.partial() > 4u + 255u) abort();
            continue;
        }
        const modem::HexRecord& r = p.record();
        const uint8_t* rec = data + start;
        if (r.length() != i + 1 - start || r.count != rec[0]) abort();
        if (r.address != ((rec[1] << 8) | rec[2]) || r.type != rec[3]) abort();
        if (memcmp(r.data, rec + 4, r.count) != 0 || r.checksum != rec[4 + r.count]) abort();
        uint8_t sum = 0;
        for (size_t k = 0; k < r.length(); ++k) sum = uint8_t(sum + rec[k]);
        if (r.checksum_ok != (sum == 0)) abort();
        if (p.partial() != 0) abort();
        start = i + 1;
    }
    return 0;
}
