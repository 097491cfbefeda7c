/*
 * Loads image files as raw bytes, computes a CRC bit by bit, flattens image chunks and reads a
 * record stream into a Shape. read_shape feeds the stream byte by byte to a parser, and each
 * completed record updates the counts and the current run. Breaches of the layout are collected as
 * text and reading goes on, so one pass can report several. Shape::areas then merges the runs
 * found into larger stretches of memory.
 */
#include "tests/images/image_files.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "modem/hex_record.h"

namespace imgtest {

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot open " + path);
    // An empty file gives an empty vector, not an exception; read_shape would then report the
    // absent end-of-file record.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> loader_file() { return read_file(ORV_LOADER_FILE); }
std::vector<uint8_t> modem_code_file() { return read_file(ORV_MODEM_CODE_FILE); }

// Works from the low bit up, so 0x8408 is the polynomial 0x1021 with its bits reversed. The
// register is returned without a final inversion, which lets a caller pass the result back as reg
// to continue over the next block.
uint16_t crc_bitwise(const uint8_t* p, size_t n, uint16_t reg) {
    for (size_t i = 0; i < n; ++i) {
        reg ^= p[i];
        for (int bit = 0; bit < 8; ++bit) reg = (reg & 1) ? uint16_t((reg >> 1) ^ 0x8408) : uint16_t(reg >> 1);
    }
    return reg;
}

std::vector<uint8_t> chunk_bytes(const ImageChunk& chunk) {
    std::vector<uint8_t> out;
    for (uint16_t i = 0; i < chunk.length; ++i) out.push_back(image_byte(chunk, i));
    return out;
}

std::vector<uint8_t> joined_modem_code(const ImageStore& store) {
    std::vector<uint8_t> out;
    for (uint16_t c = 0; c < store.modem_code_chunks; ++c) {
        const std::vector<uint8_t> bytes = chunk_bytes(store.modem_code[c]);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
}

std::vector<Area> Shape::areas() const {
    std::vector<Area> out;
    for (const Run& r : runs) {
        // The last address is inclusive, so adding 16 before masking gives the next paragraph
        // whether or not the run fills its own: 0x80012 and 0x8001F both give 0x80020.
        uint32_t next_paragraph = out.empty() ? 0 : ((out.back().last + 16) & ~15u);
        if (!out.empty() && r.first == next_paragraph) {
            out.back().last = r.last;
            ++out.back().runs;
        } else {
            out.push_back({r.first, r.last, 1});
        }
    }
    return out;
}

Shape read_shape(const std::vector<uint8_t>& image) {
    Shape s;
    s.size = image.size();
    modem::HexRecordParser parser;
    bool in_run = false, seen_start = false, seen_eof = false;
    bool last_was_short = false;
    uint32_t next_address = 0;
    auto fault = [&](size_t at, const std::string& what) {
        s.faults.push_back("record at " + std::to_string(at) + ": " + what);
    };
    size_t record_start = 0;
    for (size_t i = 0; i < image.size(); ++i) {
        // Must be sampled before feed, while no byte of the new record has been taken; faults and
        // record_starts both use this offset.
        if (parser.partial() == 0) record_start = i;
        if (!parser.feed(image[i])) continue;
        const modem::HexRecord& r = parser.record();
        s.record_starts.push_back(record_start);
        ++s.records;
        // Counted apart from the faults, and the record is still interpreted below.
        if (!r.checksum_ok) ++s.bad_checksums;
        if (seen_eof) fault(record_start, "after the end-of-file record");
        if (r.type != modem::REC_DATA && r.address != 0) fault(record_start, "address not 0");
        switch (r.type) {
        case modem::REC_DATA:
            ++s.data_records;
            s.data_bytes += r.count;
            if (!in_run) {
                fault(record_start, "data outside a run");
                // Leaving here keeps runs.back() from being used when no run exists, and keeps
                // data after the start address out of the last run.
                break;
            }
            if (r.count < 1 || r.count > 16) fault(record_start, "data count out of 1..16");
            if (last_was_short) fault(record_start, "a short record is not the run's last");
            if (r.address != next_address) fault(record_start, "address gap");
            // Taken from the address actually seen, so one gap is reported once and not again for
            // each record after it. The 32-bit type lets 0xFFF0 + 16 reach 0x10000 without
            // wrapping.
            next_address = r.address + r.count;
            last_was_short = r.count != 16;
            // With segment 0x8000 and records of 16 and 3 bytes, next_address is 19 and last
            // becomes 0x80012.
            s.runs.back().last = s.runs.back().segment * 16u + next_address - 1;
            ++s.runs.back().records;
            break;
        case modem::REC_EXT_SEGMENT: {
            ++s.ext_segment;
            if (r.count != 2) {
                fault(record_start, "segment record count");
                break;
            }
            if (seen_start) fault(record_start, "run after the start address");
            if (!s.runs.empty() && s.runs.back().records == 0) fault(record_start, "empty run");
            uint16_t seg = uint16_t((r.data[0] << 8) | r.data[1]);
            if (!s.runs.empty() && seg <= s.runs.back().segment) fault(record_start, "runs not ascending");
            Run run;
            run.segment = seg;
            run.first = run.last = seg * 16u;
            s.runs.push_back(run);
            in_run = true;
            last_was_short = false;
            next_address = 0;
            break;
        }
        case modem::REC_START_SEGMENT:
            ++s.start_records;
            if (r.count != 4) {
                fault(record_start, "start record count");
                break;
            }
            s.start_segment = uint16_t((r.data[0] << 8) | r.data[1]);
            s.start_offset = uint16_t((r.data[2] << 8) | r.data[3]);
            seen_start = true;
            in_run = false;
            break;
        case modem::REC_EOF:
            // The bytes 00 00 00 01 sum to 1, whose two's complement is the checksum 0xFF.
            if (r.count != 0 || r.checksum != 0xFF) fault(record_start, "end-of-file record not 00 00 00 01 FF");
            if (!seen_start) fault(record_start, "end of file before the start address");
            seen_eof = true;
            break;
        default: fault(record_start, "unknown type " + std::to_string(r.type));
        }
    }
    if (parser.partial() != 0) s.faults.push_back("stream ends inside a record");
    if (!seen_eof) s.faults.push_back("no end-of-file record");
    return s;
}

} // namespace imgtest
