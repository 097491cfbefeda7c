// One image store as a build made it: built from the image files with the
// chunk lengths VARIANT_CHUNKS (empty: the embedding's own split), and, when
// VARIANT_DAMAGE_MODEM or VARIANT_DAMAGE_LOADER is defined, with that one
// byte of the embedded copy changed after the expected CRC was worked out.
// VARIANT_DAMAGE_FIELD says which part of a record the damaged modem code
// byte lies in, so the fixture cannot drift from what it claims to cover.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "protocol/images.h"
#include "tests/images/image_files.h"

namespace {

const std::vector<uint16_t> requested_chunks = {VARIANT_CHUNKS};

size_t normalised(long long offset, size_t size) {
    return offset < 0 ? size_t(static_cast<long long>(size) + offset) : size_t(offset);
}

// Which part of its record the byte at `offset` is.
[[maybe_unused]] std::string field_of(const imgtest::Shape& s, const std::vector<uint8_t>& image, size_t offset) {
    auto it = std::upper_bound(s.record_starts.begin(), s.record_starts.end(), offset);
    const size_t start = *(it - 1);
    const size_t at = offset - start;
    const size_t count = image[start];
    if (image[start + 3] == 0x01 && it == s.record_starts.end()) return "eof";
    if (at >= 4 && at < 4 + count) return "data";
    if (at == 4 + count) return "checksum";
    return "header";
}

TEST(ImageStoreVariant, ChunkTableAsBuilt) {
    const size_t size = imgtest::modem_code_file().size();
    ASSERT_GE(image_store.modem_code_chunks, 1);
    ASSERT_LE(image_store.modem_code_chunks, MODEM_CODE_CHUNK_MAX);
    size_t total = 0;
    // The loader, then each chunk, at the first paragraph after the one
    // before; what lies between them is zero filling of under 16 bytes.
    EXPECT_EQ(image_store.loader.start, 0u);
    size_t end = image_store.loader.length;
    for (uint16_t c = 0; c < image_store.modem_code_chunks; ++c) {
        const ImageChunk& chunk = image_store.modem_code[c];
        SCOPED_TRACE(c);
        EXPECT_GE(chunk.length, 1);
        const size_t at = size_t(chunk.start) * 16;
        EXPECT_GE(at, end);
        EXPECT_LT(at, end + 16);
        for (size_t i = end; i < at; ++i) EXPECT_EQ(image_area[i], 0) << "filling at " << i;
        end = at + chunk.length;
        if (!requested_chunks.empty() && c < requested_chunks.size()) {
            EXPECT_EQ(chunk.length, requested_chunks[c]);
        }
        total += chunk.length;
    }
    if (!requested_chunks.empty()) {
        EXPECT_EQ(image_store.modem_code_chunks, requested_chunks.size());
    }
    EXPECT_EQ(total, size);
}

// Where the stream is cut, a record is cut with it: chunk boundaries carry
// no meaning, and the CRC must not see them.
TEST(ImageStoreVariant, SomeChunkBoundaryCutsARecord) {
    if (image_store.modem_code_chunks < 2) GTEST_SKIP() << "one chunk";
    const imgtest::Shape s = imgtest::read_shape(imgtest::modem_code_file());
    size_t at = 0, cuts = 0;
    for (uint16_t c = 0; c + 1 < image_store.modem_code_chunks; ++c) {
        at += image_store.modem_code[c].length;
        if (!std::binary_search(s.record_starts.begin(), s.record_starts.end(), at)) ++cuts;
    }
    EXPECT_GT(cuts, 0u);
}

TEST(ImageStoreVariant, EmbeddedBytesAreTheFilesSaveTheDamagedByte) {
    struct Image {
        const char* name;
        std::vector<uint8_t> file, embedded;
        bool damaged;
        long long offset;
    };
    std::vector<Image> images = {
        {.name = "modem code",
         .file = imgtest::modem_code_file(),
         .embedded = imgtest::joined_modem_code(image_store),
         .damaged = false,
         .offset = 0},
        {.name = "loader",
         .file = imgtest::loader_file(),
         .embedded = imgtest::chunk_bytes(image_store.loader),
         .damaged = false,
         .offset = 0},
    };
#ifdef VARIANT_DAMAGE_MODEM
    images[0].damaged = true;
    images[0].offset = VARIANT_DAMAGE_MODEM;
#endif
#ifdef VARIANT_DAMAGE_LOADER
    images[1].damaged = true;
    images[1].offset = VARIANT_DAMAGE_LOADER;
#endif
    for (Image& img : images) {
        SCOPED_TRACE(img.name);
        ASSERT_EQ(img.embedded.size(), img.file.size());
        if (img.damaged) {
            const size_t at = normalised(img.offset, img.file.size());
            ASSERT_LT(at, img.file.size());
            EXPECT_NE(img.embedded[at], img.file[at]);
            img.embedded[at] = img.file[at];
        }
        EXPECT_TRUE(img.embedded == img.file);
    }
#ifdef VARIANT_DAMAGE_MODEM
    const std::vector<uint8_t>& code = images[0].file;
    EXPECT_EQ(field_of(imgtest::read_shape(code), code, normalised(VARIANT_DAMAGE_MODEM, code.size())),
              VARIANT_DAMAGE_FIELD);
#endif
}

TEST(ImageStoreVariant, ValidationMatchesOnlyAnIntactModemCode) {
    images_load_state();
    const uint16_t crc = validate_image();
    EXPECT_EQ(crc, imgtest::crc_bitwise(imgtest::joined_modem_code(image_store)));
    EXPECT_EQ(expected_image_crc, imgtest::crc_bitwise(imgtest::modem_code_file()));
#ifdef VARIANT_DAMAGE_MODEM
    EXPECT_NE(crc, expected_image_crc);
#else
    EXPECT_EQ(crc, expected_image_crc);
#endif
}

} // namespace
