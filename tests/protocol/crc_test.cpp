// The table-free CRC step and validate_image over the shipped store.
#include <gtest/gtest.h>

#include <cstring>

#include "protocol/images.h"
#include "tests/images/image_files.h"

namespace {

TEST(Crc, CheckValueOfTheNineDigitsFromLoadState) {
    // Any value other than 0xFFFF will do here: it shows that images_load_state itself seeds the
    // register.
    crc_register = 0x1234;
    images_load_state();
    EXPECT_EQ(crc_register, 0xFFFF);
    for (const char* p = "123456789"; *p; ++p) crc16_update(uint8_t(*p));
    // No final inversion is applied; with one, the same digits would give 0x906E.
    EXPECT_EQ(crc_register, 0x6F91);
}

// Covers all 65,536 × 256 = 16,777,216 pairs, counting mismatches so that a broken step gives one
// failure message rather than millions.
TEST(Crc, StepEqualsBitwiseStepForEveryRegisterAndByte) {
    unsigned mismatches = 0;
    unsigned first_reg = 0, first_byte = 0;
    // The counter is wider than the register because a uint16_t would wrap from 0xFFFF to 0 and
    // never end the loop.
    for (unsigned reg = 0; reg <= 0xFFFF; ++reg) {
        for (unsigned b = 0; b <= 0xFF; ++b) {
            crc_register = uint16_t(reg);
            crc16_update(uint8_t(b));
            uint8_t byte = uint8_t(b);
            // The count rises only when the values differ, and the post-increment yields 0 just
            // once, so the first bad pair is kept.
            if (crc_register != imgtest::crc_bitwise(&byte, 1, uint16_t(reg)) && mismatches++ == 0) {
                first_reg = reg;
                first_byte = b;
            }
        }
    }
    EXPECT_EQ(mismatches, 0u) << "first at register " << first_reg << ", byte " << first_byte;
}

TEST(Crc, ValidateImageContinuesFromWhateverTheRegisterHolds) {
    const std::vector<uint8_t> code = imgtest::modem_code_file();
    for (uint16_t start : {uint16_t(0xFFFF), uint16_t(0x0000), uint16_t(0xA55A)}) {
        // validate_image does not seed the register, so each start must be set here.
        crc_register = start;
        EXPECT_EQ(validate_image(), imgtest::crc_bitwise(code, start)) << "from " << start;
    }
}

TEST(Crc, FirstCallGivesExpectedCrcAndSecondGoesOnFromIt) {
    const std::vector<uint8_t> code = imgtest::modem_code_file();
    images_load_state();
    const uint16_t first = validate_image();
    EXPECT_EQ(first, expected_image_crc);
    EXPECT_EQ(first, imgtest::crc_bitwise(code));
    const uint16_t second = validate_image();
    // The first result serves as the reference's starting value for a second pass over the same
    // bytes.
    EXPECT_EQ(second, imgtest::crc_bitwise(code, first));
    EXPECT_EQ(crc_register, second);
    // Had the second call started afresh it would have repeated the first.
    EXPECT_NE(second, first);
}

} // namespace
