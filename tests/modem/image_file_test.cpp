// orv-modem's image files: how their records are read into flash addresses,
// what is refused and why, and the flash compared with an image.
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "modem/program/flash_check.h"
#include "modem/program/image.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One binary hex record: count, offset, type, data, checksum.
Bytes record(uint8_t type, uint16_t offset, const Bytes& data) {
    // Room for the whole record first: when a vector made of four bytes
    // grows by insert, g++ 12 at -O3 warns of a copy out of its bounds (a
    // false alarm, -Warray-bounds).
    Bytes r;
    r.reserve(data.size() + 5);
    r.push_back((uint8_t)data.size());
    r.push_back((uint8_t)(offset >> 8));
    r.push_back((uint8_t)offset);
    r.push_back(type);
    r.insert(r.end(), data.begin(), data.end());
    uint8_t sum = 0;
    for (uint8_t b : r) sum = (uint8_t)(sum + b);
    // The checksum makes the whole record add up to 0 modulo 256. For data(0x0010, {1, 2, 3}) the
    // bytes 03 00 10 00 01 02 03 sum to 0x19, so it is 0xE7.
    r.push_back((uint8_t)-sum);
    return r;
}

Bytes data(uint16_t offset, const Bytes& d) { return record(0x00, offset, d); }
// The paragraph goes high byte first and counts units of 16 bytes, so segment(0x1000) sets a base
// of 0x10000 for the data records after it.
Bytes segment(uint16_t paragraph) { return record(0x02, 0, {(uint8_t)(paragraph >> 8), (uint8_t)paragraph}); }
Bytes end_of_file() { return record(0x01, 0, {}); }

Bytes join(const std::vector<Bytes>& records) {
    Bytes all;
    for (const Bytes& r : records) all.insert(all.end(), r.begin(), r.end());
    return all;
}

// One temporary directory per test. The destructor removes it with its contents, also when a
// failed ASSERT leaves the test early.
struct Scratch {
    std::string dir;
    Scratch() {
        char t[] = "/tmp/modem-image-XXXXXX";
        // mkdtemp writes the final name over the X's, so t has to be a writable array. On failure
        // dir stays empty, which the tests check before they make files.
        dir = mkdtemp(t) ? t : "";
    }
    ~Scratch() { std::system(("rm -rf '" + dir + "'").c_str()); }
    std::string write(const std::string& name, const Bytes& b) const {
        std::string path = dir + "/" + name;
        FILE* f = std::fopen(path.c_str(), "wb");
        if (f) {
            // An empty vector's data() may be null, which fwrite must not be given.
            if (!b.empty()) std::fwrite(b.data(), 1, b.size(), f);
            std::fclose(f);
        }
        return path;
    }
    std::string sized(const std::string& name, off_t size) const {
        std::string path = dir + "/" + name;
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            // Growing a file this way writes no data, and the added bytes read as zeros. Every
            // five zeros form an empty data record with a right checksum, so such a file has no
            // end-of-file record. On failure the changed path names no file, and the row fails.
            if (ftruncate(fd, size) != 0) path += " (not made)";
            ::close(fd);
        }
        return path;
    }
};

TEST(ImageFile, RecordsGoWhereTheirSegmentAndOffsetSay) {
    Scratch s;
    ASSERT_FALSE(s.dir.empty());
    struct Row {
        const char* name;
        Bytes file;
        modem::ImageBytes want;
    };
    const Row rows[] = {
        {"plain", join({data(0x0010, {1, 2, 3}), end_of_file()}), {{0x10, 1}, {0x11, 2}, {0x12, 3}}},
        {"segment", join({segment(0x1000), data(0x0004, {9}), end_of_file()}), {{0x10004, 9}}},
        // An offset runs round inside its segment, as the modem takes it.
        {"wraps", join({segment(0x1000), data(0xFFFF, {7, 8}), end_of_file()}), {{0x1FFFF, 7}, {0x10000, 8}}},
        // Nothing after the end-of-file record counts.
        {"after end", join({data(0, {5}), end_of_file(), data(1, {6})}), {{0, 5}}},
        {"later wins", join({data(0, {5}), data(0, {4}), end_of_file()}), {{0, 4}}},
    };
    for (const Row& r : rows) {
        modem::ImageBytes got;
        std::string error;
        ASSERT_TRUE(modem::read_image_file(s.write(r.name, r.file), got, error)) << r.name << ": " << error;
        EXPECT_EQ(got, r.want) << r.name;
    }
}

TEST(ImageFile, WhatIsNoImageIsRefusedWithTheReason) {
    Scratch s;
    ASSERT_FALSE(s.dir.empty());
    Bytes bad = data(0x0010, {1, 2, 3});
    // Turns the right checksum 0xE7 into 0xE6. In its row this record follows data(0, {1}), which
    // is 6 bytes long, hence "record at byte 6" in the expected reason.
    bad.back() ^= 1;
    // Nothing opens the writing end, so a reader that simply opened the path and waited would hang
    // the test here.
    std::string fifo = s.dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    // Sixteen MiB is the most an image file may have.
    const off_t longest = 16 * 1024 * 1024;
    struct Row {
        std::string path;
        std::string reason;
    };
    const Row rows[] = {
        {s.write("bad sum", join({data(0, {1}), bad, end_of_file()})), "record at byte 6 has a bad checksum"},
        {s.write("no end", join({data(0, {1})})), "no end-of-file record"},
        {s.write("cut short", join({data(0, {1}), Bytes{3, 0, 0}})), "no end-of-file record"},
        {s.write("empty", {}), "no end-of-file record"},
        {s.sized("longest", longest), "no end-of-file record"},
        {s.sized("too long", longest + 1), "16777217 bytes, too large for an image file"},
        {s.dir, "a directory, not a regular file"},
        {fifo, "a FIFO, not a regular file"},
        {"/dev/zero", "a device, not a regular file"},
        {s.dir + "/missing", "no such file"},
    };
    for (const Row& r : rows) {
        modem::ImageBytes got;
        std::string error;
        EXPECT_FALSE(modem::read_image_file(r.path, got, error)) << r.path;
        // rfind from position 0 finds the text only at the start, so the error must begin with the
        // path and reason but may go on after them.
        EXPECT_EQ(error.rfind(r.path + ": " + r.reason, 0), 0u) << error;
    }
}

TEST(FlashCheck, EveryImageByteInPlaceAndNothingElseWritten) {
    const modem::ImageBytes image{{0x10, 0x12}, {0x11, 0x34}, {0xFFFFF, 0x00}};
    auto flash_with = [](std::vector<std::pair<uint32_t, uint8_t>> bytes) {
        std::vector<uint8_t> f(modem::FLASH_SIZE, 0xFF);
        for (auto [a, b] : bytes) f[a] = b;
        return f;
    };
    // wrong counts image bytes that the flash lacks or holds differently, first_wrong is the
    // lowest such address, and outside counts bytes other than 0xFF at addresses the image does
    // not name.
    struct Row {
        const char* what;
        std::vector<uint8_t> flash;
        size_t wrong;
        uint32_t first_wrong;
        size_t outside;
    };
    // In "two missing", 0x11 and 0xFFFFF still read 0xFF. The short flash has addresses 0 to 0x10:
    // 0x10 is erased instead of 0x12, and the other two image bytes lie past its end, which makes
    // 3 wrong.
    const Row rows[] = {
        {.what = "as the image",
         .flash = flash_with({{0x10, 0x12}, {0x11, 0x34}, {0xFFFFF, 0x00}}),
         .wrong = 0,
         .first_wrong = 0,
         .outside = 0},
        {.what = "one byte wrong",
         .flash = flash_with({{0x10, 0x12}, {0x11, 0x35}, {0xFFFFF, 0x00}}),
         .wrong = 1,
         .first_wrong = 0x11,
         .outside = 0},
        {.what = "two missing", .flash = flash_with({{0x10, 0x12}}), .wrong = 2, .first_wrong = 0x11, .outside = 0},
        {.what = "a byte beside it",
         .flash = flash_with({{0x10, 0x12}, {0x11, 0x34}, {0xFFFFF, 0x00}, {0x12, 0xFE}}),
         .wrong = 0,
         .first_wrong = 0,
         .outside = 1},
        // A flash that ends before the image's addresses do.
        {.what = "short flash",
         .flash = std::vector<uint8_t>(0x11, 0xFF),
         .wrong = 3,
         .first_wrong = 0x10,
         .outside = 0},
    };
    for (const Row& r : rows) {
        modem::FlashDifference d = modem::compare_flash(r.flash, image);
        EXPECT_EQ(d.wrong, r.wrong) << r.what;
        // With no wrong byte there is no first one, so the 0 in those rows is not compared.
        if (r.wrong) {
            EXPECT_EQ(d.first_wrong, r.first_wrong) << r.what;
        }
        EXPECT_EQ(d.outside, r.outside) << r.what;
        EXPECT_EQ(d.any(), r.wrong || r.outside) << r.what;
    }
}

} // namespace
