// The streaming record parser of the modem stand-in.
#include <gtest/gtest.h>

#include <vector>

#include "modem/hex_record.h"

namespace {

// Builds binary hex records and feeds them to the parser byte by byte. make_record lays out count,
// address high byte first, type, data and checksum; data may have at most 255 bytes, as the count
// is one byte. feed_all collects the records as they complete, and the tests compare them with the
// bytes that went in. The parser keeps its state between calls, so a record may be split over
// several feeds.
std::vector<uint8_t> make_record(uint8_t type, uint16_t address, std::vector<uint8_t> data,
                                 uint8_t checksum_error = 0) {
    std::vector<uint8_t> r(4 + data.size());
    r[0] = uint8_t(data.size());
    r[1] = uint8_t(address >> 8);
    r[2] = uint8_t(address);
    r[3] = type;
    std::copy(data.begin(), data.end(), r.begin() + 4);
    uint8_t sum = 0;
    for (uint8_t b : r) sum = uint8_t(sum + b);
    // The checksum brings the sum of the whole record to 0 modulo 256: 00 00 00 01 sums to 1 and
    // gets 0xFF. A nonzero checksum_error spoils that.
    r.push_back(uint8_t(-sum + checksum_error));
    return r;
}

struct Fed {
    std::vector<modem::HexRecord> records;
    std::vector<size_t> completed_at; // index of the byte that completed each
};

Fed feed_all(modem::HexRecordParser& p, const std::vector<uint8_t>& bytes) {
    Fed f;
    for (size_t i = 0; i < bytes.size(); ++i)
        if (p.feed(bytes[i])) {
            // Taken at once, because the parser's record() gives the last completed record and the
            // next one replaces it.
            f.records.push_back(p.record());
            f.completed_at.push_back(i);
        }
    return f;
}

TEST(HexRecordParser, RecordsOfEveryShapeBackToBack) {
    std::vector<uint8_t> data255(255);
    // 7 is odd, so the 255 values all differ and a lost or shifted byte shows.
    for (size_t i = 0; i < data255.size(); ++i) data255[i] = uint8_t(i * 7 + 1);
    struct Case {
        std::vector<uint8_t> bytes;
        uint8_t type;
        uint16_t address;
        bool ok;
    };
    // The two records with bad checksums sit in mid-stream: they must still be delivered, marked
    // as bad, and leave the parser in step for the next one. The last case is written out by hand,
    // independent of make_record.
    const std::vector<Case> cases = {
        {make_record(modem::REC_EXT_SEGMENT, 0, {0x80, 0x00}), modem::REC_EXT_SEGMENT, 0, true},
        {make_record(modem::REC_DATA, 0xFFF0, {1, 2, 3}), modem::REC_DATA, 0xFFF0, true},
        {make_record(modem::REC_DATA, 0x1234, data255), modem::REC_DATA, 0x1234, true},
        {make_record(modem::REC_DATA, 0x0010, {9, 9}, 1), modem::REC_DATA, 0x0010, false},
        {make_record(modem::REC_DATA, 0x0000, {0xAA}, 0x80), modem::REC_DATA, 0, false},
        {make_record(modem::REC_START_SEGMENT, 0, {0xFF, 0xFF, 0, 0}), modem::REC_START_SEGMENT, 0, true},
        {{0x00, 0x00, 0x00, 0x01, 0xFF}, modem::REC_EOF, 0, true},
    };
    std::vector<uint8_t> stream;
    for (const Case& c : cases) stream.insert(stream.end(), c.bytes.begin(), c.bytes.end());

    modem::HexRecordParser p;
    Fed f = feed_all(p, stream);
    ASSERT_EQ(f.records.size(), cases.size());
    size_t end = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const modem::HexRecord& r = f.records[i];
        SCOPED_TRACE(i);
        // The first record has 7 bytes and completes at index 6; the second has 8 and completes at
        // index 14.
        end += c.bytes.size();
        EXPECT_EQ(f.completed_at[i], end - 1);
        EXPECT_EQ(r.type, c.type);
        EXPECT_EQ(r.address, c.address);
        EXPECT_EQ(r.length(), c.bytes.size());
        EXPECT_EQ(r.checksum, c.bytes.back());
        EXPECT_EQ(r.checksum_ok, c.ok);
        EXPECT_TRUE(std::equal(r.data, r.data + r.count, c.bytes.begin() + 4));
    }
    EXPECT_EQ(p.partial(), 0u);
}

TEST(HexRecordParser, LastRecordStaysWhileTheNextArrivesAndResetDropsIt) {
    modem::HexRecordParser p;
    feed_all(p, make_record(modem::REC_DATA, 0x0100, {1, 2, 3, 4}));
    const std::vector<uint8_t> next = make_record(modem::REC_DATA, 0x0104, {5, 6, 7, 8, 9, 10});
    // Stops one byte short: 10 of the 11 bytes go in, so the record stays incomplete.
    for (size_t i = 0; i + 1 < next.size(); ++i) {
        ASSERT_FALSE(p.feed(next[i]));
        EXPECT_EQ(p.partial(), i + 1);
    }
    EXPECT_EQ(p.record().address, 0x0100);
    EXPECT_EQ(p.record().count, 4);
    EXPECT_EQ(p.record().data[3], 4);
    EXPECT_EQ(p.record().data[4], 0);

    // A reset mid-record throws away what came so far: a fresh record
    // parses from its first byte.
    p.reset();
    EXPECT_EQ(p.partial(), 0u);
    // Without the reset, the first byte here would be taken as the missing checksum of the old
    // record.
    Fed f = feed_all(p, make_record(modem::REC_EXT_SEGMENT, 0, {0xC0, 0x00}));
    ASSERT_EQ(f.records.size(), 1u);
    EXPECT_EQ(f.records[0].type, modem::REC_EXT_SEGMENT);
    EXPECT_TRUE(f.records[0].checksum_ok);
}

} // namespace
