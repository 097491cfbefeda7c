// The two image files read with the project's own record parser: the
// counts, sizes, memory filled and start addresses they must have.
#include <gtest/gtest.h>

#include "tests/images/image_files.h"

namespace {

using imgtest::Area;

// One row of the table. The file is held as a function pointer, so it is read when the test runs
// and a failure to open it shows up there, not while the table is built.
struct ExpectedShape {
    const char* name;
    std::vector<uint8_t> (*file)();
    size_t size, records, ext_segment, data_records, data_bytes;
    std::vector<Area> areas;
    uint16_t start_segment, start_offset;
};

class ImageShape : public ::testing::TestWithParam<ExpectedShape> {};

TEST_P(ImageShape, MatchesItsTable) {
    const ExpectedShape& e = GetParam();
    const imgtest::Shape s = imgtest::read_shape(e.file());
    EXPECT_EQ(s.size, e.size);
    EXPECT_EQ(s.records, e.records);
    EXPECT_EQ(s.ext_segment, e.ext_segment);
    // A segment record with a wrong byte count raises ext_segment but opens no run, so equal
    // numbers mean each one opened its run.
    EXPECT_EQ(s.runs.size(), e.ext_segment);
    EXPECT_EQ(s.data_records, e.data_records);
    EXPECT_EQ(s.data_bytes, e.data_bytes);
    EXPECT_EQ(s.bad_checksums, 0u);
    EXPECT_EQ(s.start_records, 1u);
    EXPECT_EQ(s.start_segment, e.start_segment);
    EXPECT_EQ(s.start_offset, e.start_offset);
    EXPECT_EQ(s.faults, std::vector<std::string>{});
    const std::vector<Area> areas = s.areas();
    // Has to stop the test on a mismatch, because the loop indexes both lists with the same i.
    ASSERT_EQ(areas.size(), e.areas.size());
    for (size_t i = 0; i < areas.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(areas[i].first, e.areas[i].first);
        EXPECT_EQ(areas[i].last, e.areas[i].last);
        EXPECT_EQ(areas[i].runs, e.areas[i].runs);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shipped, ImageShape,
    ::testing::Values(
        ExpectedShape{
            .name = "loader",
            .file = imgtest::loader_file,
            .size = 6187,
            .records = 299,
            .ext_segment = 4,
            .data_records = 293,
            .data_bytes = 4680,
            .areas = {{0xC0000, 0xC1217, 1}, {0xF7FF0, 0xF7FFF, 1}, {0xFBFF0, 0xFBFFF, 1}, {0xFFFF0, 0xFFFFF, 1}},
            .start_segment = 0xFFFF,
            .start_offset = 0x0000},
        ExpectedShape{
            .name = "modem_code",
            .file = imgtest::modem_code_file,
            .size = 319820,
            .records = 15246,
            .ext_segment = 16,
            .data_records = 15228,
            .data_bytes = 243554,
            .areas = {{0x80000, 0xBA54B, 12}, {0xF7FF0, 0xF7FFF, 1}, {0xFBFF0, 0xFD230, 2}, {0xFFFF0, 0xFFFFF, 1}},
            .start_segment = 0x8000,
            .start_offset = 0x0000}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The layout reader itself must see the faults the table guards against.
TEST(ImageShapeReader, NotesBrokenLayouts) {
    // Appends the two's complement of the sum, so that all bytes of the record add up to 0 modulo
    // 256. For seg(0x8000) the sum is 0x84 and the checksum 0x7C.
    auto rec = [](std::vector<uint8_t> r) {
        uint8_t sum = 0;
        for (uint8_t b : r) sum = uint8_t(sum + b);
        r.push_back(uint8_t(-sum));
        return r;
    };
    const auto seg = [&](uint16_t s) { return rec({2, 0, 0, 2, uint8_t(s >> 8), uint8_t(s)}); };
    // The address is an offset within the run, and the n data bytes are filler. The count is
    // stored in one byte, so n must stay below 256.
    const auto data = [&](uint16_t a, size_t n) {
        std::vector<uint8_t> r = {uint8_t(n), uint8_t(a >> 8), uint8_t(a), 0};
        r.resize(4 + n, 0x5A);
        return rec(r);
    };
    const std::vector<uint8_t> start = rec({4, 0, 0, 3, 0x80, 0, 0, 0});
    const std::vector<uint8_t> eof = {0, 0, 0, 1, 0xFF};
    auto join = [](std::initializer_list<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> out;
        for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> image;
        size_t faults;
    };
    // Without its final byte the end-of-file record never completes, which gives two faults: the
    // stream ends inside a record, and no end-of-file record was seen.
    std::vector<uint8_t> truncated = join({seg(0x8000), data(0, 16), start, eof});
    truncated.pop_back();
    // Apart from the sound stream and the truncated one, each case breaks a single rule, so an
    // exact count also shows that one breach does not set off others. In the gap case the second
    // record sits at 32 where 16 was due. The sound stream ends its first run with 3 bytes, which
    // is allowed because the next segment record clears the short-record state.
    const std::vector<Case> cases = {
        {"well formed", join({seg(0x8000), data(0, 16), data(16, 3), seg(0x9000), data(0, 1), start, eof}), 0},
        {"address gap", join({seg(0x8000), data(0, 16), data(32, 16), start, eof}), 1},
        {"short record not last", join({seg(0x8000), data(0, 8), data(8, 16), start, eof}), 1},
        {"runs descending", join({seg(0x9000), data(0, 16), seg(0x8000), data(0, 16), start, eof}), 1},
        {"data before any run", join({data(0, 16), start, eof}), 1},
        {"record after end of file", join({seg(0x8000), data(0, 16), start, eof, eof}), 1},
        {"no end of file", join({seg(0x8000), data(0, 16), start}), 1},
        {"cut inside the last record", truncated, 2},
    };
    for (const Case& c : cases) {
        const imgtest::Shape s = imgtest::read_shape(c.image);
        EXPECT_EQ(s.faults.size(), c.faults) << c.what;
        // Shows that the faults come from the layout and not from badly built records.
        EXPECT_EQ(s.bad_checksums, 0u) << c.what;
    }
}

} // namespace
