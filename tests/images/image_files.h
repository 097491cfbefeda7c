// Helpers for the image tests: the image files as bytes, an independent
// bit-by-bit CRC, and a reading of a record stream into its shape.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/images.h"

namespace imgtest {

std::vector<uint8_t> read_file(const std::string& path);
std::vector<uint8_t> loader_file();
std::vector<uint8_t> modem_code_file();

// The CRC one bit at a time, as the polynomial defines it.
uint16_t crc_bitwise(const uint8_t* p, size_t n, uint16_t reg = 0xFFFF);
inline uint16_t crc_bitwise(const std::vector<uint8_t>& v, uint16_t reg = 0xFFFF) {
    return crc_bitwise(v.data(), v.size(), reg);
}

// One chunk's bytes as the machine reads them.
std::vector<uint8_t> chunk_bytes(const ImageChunk& chunk);
// The modem code of a store, its chunks joined in table order.
std::vector<uint8_t> joined_modem_code(const ImageStore& store);

struct Run {
    uint16_t segment = 0;
    uint32_t first = 0, last = 0; // linear addresses filled, inclusive
    size_t records = 0;
};

// Runs that follow one another at the next paragraph, gaps and all.
struct Area {
    uint32_t first = 0, last = 0;
    size_t runs = 0;
    bool operator==(const Area&) const = default;
};

struct Shape {
    size_t size = 0;
    size_t records = 0;
    size_t ext_segment = 0;
    size_t data_records = 0;
    size_t data_bytes = 0;
    size_t start_records = 0;
    uint16_t start_segment = 0, start_offset = 0;
    size_t bad_checksums = 0;
    std::vector<Run> runs;
    std::vector<size_t> record_starts; // offset of each record's first byte
    std::vector<std::string> faults;   // breaches of the layout rules
    std::vector<Area> areas() const;
};

// Reads a record stream with the project's own parser and notes every
// breach of the layout: data records of 1 to 16 bytes, 16 but the last of a
// run, addresses from 0 without gaps, runs ascending, start address and then
// the end-of-file record last, nothing after it.
Shape read_shape(const std::vector<uint8_t>& image);

} // namespace imgtest
