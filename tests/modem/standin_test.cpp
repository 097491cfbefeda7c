// The modem stand-in against a scripted PC side.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modem/flash.h"
#include "modem/modem_wire.h"
#include "scripted_pc.h"

namespace {

using namespace modemtest;
using modem::Options;
using modem::Phase;
using namespace modem::wire;

Options opts(const std::string& text) {
    Options o;
    std::string error;
    EXPECT_TRUE(modem::parse_options(text, o, error)) << text << ": " << error;
    return o;
}

std::vector<uint8_t> bytes_of(const std::vector<Arrived>& v) {
    std::vector<uint8_t> b;
    for (const Arrived& a : v) b.push_back(a.byte);
    return b;
}

// A small image in the shipped shape: a run of data records, start address, end of file.
std::vector<uint8_t> small_image(uint16_t segment = 0x8000, size_t data_bytes = 100) {
    std::vector<uint8_t> img = record(2, 0, {uint8_t(segment >> 8), uint8_t(segment)});
    for (size_t at = 0; at < data_bytes; at += 16) {
        std::vector<uint8_t> d;
        for (size_t k = at; k < std::min(data_bytes, at + 16); ++k) d.push_back(uint8_t(k * 7 + 3));
        std::vector<uint8_t> r = record(0, uint16_t(at), d);
        img.insert(img.end(), r.begin(), r.end());
    }
    for (const auto& r : {record(3, 0, {0x80, 0x00, 0x00, 0x00}), record(1, 0, {})})
        img.insert(img.end(), r.begin(), r.end());
    return img;
}

// Handshake and erase of one pass; true when the erase end byte 22 came.
bool open_pass(ScriptedPc& pc, uint32_t rate, const std::vector<uint8_t>& pass) {
    pc.handshake(rate, pass);
    std::vector<Arrived> erase = pc.await(2, 60ull * 1000 * MS);
    return erase.size() == 2 && erase[1].byte == 22;
}

// The loader pass and the code pass with the given images, then the
// 72-tick wait for the restart: the modem should be in command mode.
void whole_download(ScriptedPc& pc, uint32_t rate, const std::vector<uint8_t>& loader,
                    const std::vector<uint8_t>& code) {
    ASSERT_TRUE(open_pass(pc, rate, loader_pass()));
    ASSERT_EQ(pc.stream(loader, rate).modem_byte, -1);
    ASSERT_EQ(bytes_of(pc.await(1, 108 * TICK_NS)), std::vector<uint8_t>{20});
    pc.wait(23 * TICK_NS);
    ASSERT_TRUE(open_pass(pc, rate, code_pass()));
    ASSERT_EQ(pc.stream(code, rate).modem_byte, -1);
    ASSERT_EQ(bytes_of(pc.await(1, 108 * TICK_NS)), std::vector<uint8_t>{20});
    pc.wait(72 * TICK_NS);
}

TEST(ModemHandshake, TimelineFitsTheProgramAtEveryOperatorRate) {
    for (uint32_t rate : {9600u, 19200u, 38400u, 57600u, 115200u}) {
        SCOPED_TRACE(rate);
        ScriptedPc pc;
        pc.send({0x41, 0x54, 0x0D}, rate); // line noise before the entry sequence
        const uint64_t t0 = pc.tx_free();
        std::vector<Arrived> hs = pc.handshake(rate, {});
        ASSERT_EQ(bytes_of(hs), (std::vector<uint8_t>{0x3F, 0x51, 0x00, 13, 0x00, 0x01}));
        EXPECT_EQ(pc.modem.journal().operator_rate, rate);
        const uint64_t entry_end = t0 + 10 * 10 * 1000000000ull / rate;
        EXPECT_GT(hs[0].at_ns, entry_end);
        EXPECT_EQ(hs[0].rate, rate);
        // Sync went out right after the ready answer arrived; the echo must
        // come after the PC's drain of two ticks and at 9,600 bit/s.
        const uint64_t sync_end = hs[0].at_ns + 10 * 1000000000ull / 19200;
        EXPECT_EQ(hs[1].rate, 9600u);
        EXPECT_GT(hs[1].at_ns - 9 * 1000000000ull / 9600, sync_end + 2 * TICK_NS);
        for (size_t i = 2; i < hs.size(); ++i) {
            EXPECT_EQ(hs[i].rate, rate);
            EXPECT_GT(hs[i].at_ns - 9 * 1000000000ull / rate, hs[1].at_ns) << "identity starts after the echo is in";
        }
        EXPECT_LT(hs.back().at_ns, t0 + 180 * TICK_NS);
        EXPECT_EQ(pc.modem.phase(), Phase::WaitPass);

        pc.send(loader_pass(), rate);
        std::vector<Arrived> erase = pc.await(2, 60ull * 1000 * MS);
        ASSERT_EQ(bytes_of(erase), (std::vector<uint8_t>{21, 22}));
        EXPECT_GE(erase[1].at_ns - erase[0].at_ns, 1500 * MS);
        ASSERT_EQ(pc.modem.journal().passes.size(), 1u);
        EXPECT_TRUE(pc.modem.journal().passes[0].accepted);
        EXPECT_EQ(pc.modem.phase(), Phase::Stream);
    }
}

TEST(ModemHandshake, OrderedAnswers) {
    struct Case {
        const char* options;
        std::vector<uint8_t> handshake; // from the ready answer to the identity
        std::vector<uint8_t> erase;
    };
    const Case cases[] = {
        {"ready=0xe4,junk=3", {0x0D, 0x0A, 0x00, 0xE4, 0x51, 0x00, 13, 0x00, 0x01}, {21, 22}},
        {"ready=0xe3", {0xE3, 0x51, 0x00, 13, 0x00, 0x01}, {21, 22}},
        {"ready=none", {0x51, 0x00, 13, 0x00, 0x01}, {21, 22}},
        {"echo=none", {0x3F}, {}},
        {"echo=0x52", {0x3F, 0x52, 0x00, 13, 0x00, 0x01}, {21, 22}},
        {"country=0xE2,platform=0x8D,zero=7,last=0x99", {0x3F, 0x51, 0xE2, 0x8D, 0x07, 0x99}, {21, 22}},
        {"platform=5/9,country=0x11/0x13", {0x3F, 0x51, 0x11, 5, 0x00, 0x01}, {21, 22}},
        {"short-identity=2", {0x3F, 0x51, 0x00, 13}, {21, 22}},
        {"erase-start=27,erase-end=0x80", {0x3F, 0x51, 0x00, 13, 0x00, 0x01}, {27, 0x80}},
        {"erase-start=0xC8", {0x3F, 0x51, 0x00, 13, 0x00, 0x01}, {0xC8, 22}},
        {"erase-end=none", {0x3F, 0x51, 0x00, 13, 0x00, 0x01}, {21}},
        {"silent", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        ScriptedPc pc(opts(c.options));
        EXPECT_EQ(bytes_of(pc.handshake(57600, {})), c.handshake);
        pc.send(loader_pass(), 57600);
        EXPECT_EQ(bytes_of(pc.await(2, 60ull * 1000 * MS)), c.erase);
        const bool streams = c.erase.size() == 2 && c.erase[1] == 22;
        EXPECT_EQ(pc.modem.phase() == Phase::Stream, streams);
    }
}

TEST(ModemHandshake, CharactersAtTheWrongRateAreNotUnderstood) {
    // Entry sequence with one character at another rate: no answer.
    {
        ScriptedPc pc;
        pc.send(std::vector<uint8_t>(ENTRY_SEQUENCE, ENTRY_SEQUENCE + 5), 57600);
        pc.send({ENTRY_SEQUENCE[5]}, 38400);
        pc.send(std::vector<uint8_t>(ENTRY_SEQUENCE + 6, ENTRY_SEQUENCE + 10), 57600);
        EXPECT_TRUE(pc.await(1, 180 * TICK_NS).empty());
        EXPECT_EQ(pc.modem.phase(), Phase::Idle);
    }
    // Sync byte sent at the operator rate instead of 19,200: no echo.
    {
        ScriptedPc pc;
        pc.send(std::vector<uint8_t>(ENTRY_SEQUENCE, ENTRY_SEQUENCE + 10), 57600);
        ASSERT_EQ(bytes_of(pc.await(1, 180 * TICK_NS)), std::vector<uint8_t>{0x3F});
        pc.send({SYNC}, 57600);
        EXPECT_TRUE(pc.await(1, 180 * TICK_NS).empty());
        EXPECT_TRUE(pc.modem.journal().has_event("sync byte expected"));
        EXPECT_TRUE(pc.modem.journal().heard.back().garbled);
    }
    // Pass number and code at 19,200 (the program forgot to switch back): refused.
    {
        ScriptedPc pc;
        pc.handshake(57600, {});
        pc.send(loader_pass(), 19200);
        EXPECT_TRUE(pc.await(1, 60ull * 1000 * MS).empty());
        EXPECT_NE(pc.modem.phase(), Phase::Erasing);
        EXPECT_FALSE(pc.modem.journal().passes.empty() && pc.modem.journal().passes[0].accepted);
    }
}

TEST(ModemHandshake, RefusesAPassItDoesNotExpect) {
    struct Case {
        const char* options;
        std::vector<uint8_t> pass;
        bool accepted;
        bool refusal;
    };
    const Case cases[] = {
        {"", loader_pass(), true, false},
        {"", code_pass(), false, false},
        {"", {LOADER_PASS_NUMBER, CODE_PASS_CODE[0], CODE_PASS_CODE[1]}, false, false},
        {"", {REFUSAL}, false, true},
        {"start=loader", loader_pass(), false, false},
        {"start=loader", code_pass(), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.options) + " pass " + std::to_string(c.pass[0]));
        ScriptedPc pc(opts(c.options));
        pc.handshake(57600, c.pass);
        std::vector<Arrived> erase = pc.await(2, 60ull * 1000 * MS);
        EXPECT_EQ(erase.size(), c.accepted ? 2u : 0u);
        ASSERT_EQ(pc.modem.journal().passes.size(), 1u);
        EXPECT_EQ(pc.modem.journal().passes[0].accepted, c.accepted);
        EXPECT_EQ(pc.modem.journal().passes[0].refusal, c.refusal);
    }
}

TEST(ModemDownload, ImageFilesLandInFlashExactlyAndCommandModeAnswers) {
    const std::vector<uint8_t> loader = loader_file(), code = modem_code_file();
    ASSERT_FALSE(loader.empty());
    ASSERT_FALSE(code.empty());
    const Decoded want_loader = decode_records(loader), want_code = decode_records(code);
    ASSERT_TRUE(want_loader.ok);
    ASSERT_TRUE(want_code.ok);

    ScriptedPc pc;
    whole_download(pc, 57600, loader, code);
    const modem::Journal& j = pc.modem.journal();
    ASSERT_TRUE(j.has_flash[0] && j.has_flash[1]);
    EXPECT_TRUE(j.flash_after[0] == want_loader.memory) << "loader in flash differs from the file's records";
    EXPECT_TRUE(j.flash_after[1] == want_code.memory) << "modem code in flash differs from the file's records";
    EXPECT_EQ(j.records[0], want_loader.records);
    EXPECT_EQ(j.records[1], want_code.records);
    EXPECT_EQ(j.data_bytes[1], want_code.data_bytes);
    EXPECT_EQ(j.bad_checksums, 0u);
    EXPECT_EQ(j.overflows, 0u);
    EXPECT_GT(j.xoffs, 0u) << "writing flash slower than the line should pace the PC";
    EXPECT_EQ(j.xoffs, j.xons);
    EXPECT_LE(j.peak_buffer, pc.modem.options().buffer);
    ASSERT_EQ(pc.modem.phase(), Phase::Command);

    struct Line {
        std::string text;
        std::string answer;
    };
    const Line lines[] = {
        {"ATZ", "\r\nOK\r\n"}, {"", "\r\nOK\r\n"}, {"hello", "\r\nERROR\r\n"}, {" at&f", "\r\nOK\r\n"}};
    for (const Line& l : lines) {
        const size_t m = pc.mark();
        std::vector<uint8_t> out(l.text.begin(), l.text.end());
        out.push_back('\r');
        pc.send(out, 57600);
        pc.wait(9 * TICK_NS);
        std::string got;
        for (uint8_t b : pc.bytes_since(m)) got.push_back(char(b));
        EXPECT_EQ(got, l.text + "\r" + l.answer);
    }
    ASSERT_EQ(j.config_lines.size(), 4u);
    EXPECT_EQ(j.config_lines[2], "hello");
}

TEST(ModemStream, FaultsEndTheStreamWithTheirCode) {
    // Data written twice over at one address with other bits: the write fails.
    std::vector<uint8_t> twice = record(2, 0, {0x80, 0x00});
    for (const auto& r : {record(0, 0x10, {0x0F}), record(0, 0x10, {0xF0}), record(1, 0, {})})
        twice.insert(twice.end(), r.begin(), r.end());
    std::vector<uint8_t> flipped = small_image();
    flipped[2 * 21 + 5 + 20] ^= 0x01; // the checksum of the third data record
    std::vector<uint8_t> odd_type = small_image();
    {
        std::vector<uint8_t> r = record(7, 0, {1, 2});
        odd_type.insert(odd_type.begin() + 5, r.begin(), r.end());
    }
    // The loader file with the checksum of its 100th record flipped.
    std::vector<uint8_t> loader = loader_file();
    size_t at = 0;
    for (int n = 0; n < 99; ++n) at += 5 + loader.at(at);
    const size_t bad_end = at + 5 + loader.at(at);
    loader.at(bad_end - 1) ^= 0x80;
    struct Case {
        const char* options;
        std::vector<uint8_t> image;
        bool obey_flow;
        int modem_byte;
        size_t sent_at_most;
    };
    const std::vector<uint8_t> img = small_image(0x8000, 800);
    const Case cases[] = {
        {.options = "", .image = img, .obey_flow = true, .modem_byte = -1, .sent_at_most = img.size()},
        {.options = "", .image = flipped, .obey_flow = true, .modem_byte = 24, .sent_at_most = flipped.size() - 1},
        {.options = "",
         .image = loader,
         .obey_flow = true,
         .modem_byte = 24,
         .sent_at_most = bad_end + 256 + 2}, // found when the buffered record is taken
        {.options = "", .image = twice, .obey_flow = true, .modem_byte = 28, .sent_at_most = twice.size() - 1},
        {.options = "", .image = odd_type, .obey_flow = true, .modem_byte = 24, .sent_at_most = odd_type.size() - 1},
        {.options = "fail-loader=25@100", .image = img, .obey_flow = true, .modem_byte = 25, .sent_at_most = 102},
        {.options = "fail-loader=0x00@10", .image = img, .obey_flow = true, .modem_byte = 0x00, .sent_at_most = 12},
        {.options = "fail-loader=20@0", .image = img, .obey_flow = true, .modem_byte = 20, .sent_at_most = 2},
        {.options = "fail-code=29@0",
         .image = img,
         .obey_flow = true,
         .modem_byte = -1,
         .sent_at_most = img.size()}, // the code pass fault leaves the loader alone
        // A PC that ignores XOFF overruns a slow modem: bytes are lost, records break.
        {.options = "buffer=64,highwater=32,lowwater=8,flash-write-us-per-byte=2000",
         .image = img,
         .obey_flow = false,
         .modem_byte = 24,
         .sent_at_most = img.size()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        ScriptedPc pc(opts(c.options));
        ASSERT_TRUE(open_pass(pc, 57600, loader_pass()));
        StreamEnd e = pc.stream(c.image, 57600, c.obey_flow);
        if (c.modem_byte < 0 && e.modem_byte < 0) e.modem_byte = -1;
        std::vector<Arrived> after = pc.await(1, 108 * TICK_NS);
        const int got = e.modem_byte >= 0 ? e.modem_byte : (after.empty() ? -2 : -1);
        EXPECT_EQ(got, c.modem_byte);
        if (c.modem_byte < 0) {
            EXPECT_EQ(bytes_of(after), std::vector<uint8_t>{20});
        } else {
            EXPECT_EQ(pc.modem.phase(), Phase::Idle);
        }
        EXPECT_LE(e.sent, c.sent_at_most);
    }
}

// A write that fails inside a record: the bytes before it are in the flash,
// and the journal counts them with the data bytes programmed.
TEST(ModemStream, AWriteThatFailsMidRecordCountsWhatItProgrammed) {
    std::vector<uint8_t> image = record(2, 0, {0x80, 0x00});
    for (const auto& r : {record(0, 0x10, {0x0F}), record(0, 0x0E, {0x11, 0x22, 0xF0, 0x44}), record(1, 0, {})})
        image.insert(image.end(), r.begin(), r.end());
    ScriptedPc pc(opts(""));
    ASSERT_TRUE(open_pass(pc, 57600, loader_pass()));
    StreamEnd e = pc.stream(image, 57600, true);
    EXPECT_EQ(e.modem_byte, 28);
    EXPECT_EQ(pc.modem.flash().programmed(), 3u);
    EXPECT_EQ(pc.modem.journal().data_bytes[0], 3u);
    EXPECT_EQ(pc.modem.journal().records[0], 2u); // the extended segment and the whole data record
}

TEST(ModemStream, GapsAndHolds) {
    const std::vector<uint8_t> img = small_image(0x8000, 400);
    // The PC falls silent mid-stream: after the gap limit the modem says 26.
    {
        ScriptedPc pc(opts("gap-limit-ms=300"));
        ASSERT_TRUE(open_pass(pc, 57600, loader_pass()));
        pc.stream(img, 57600, true, 50);
        const uint64_t last = pc.tx_free();
        std::vector<Arrived> a = pc.await(1, 2000 * MS);
        ASSERT_EQ(bytes_of(a), std::vector<uint8_t>{26});
        EXPECT_GE(a[0].at_ns, last + 300 * MS);
    }
    // An ordered hold longer than the gap limit is the modem's own silence, not a gap.
    {
        ScriptedPc pc(opts("gap-limit-ms=300,xoff-loader=900@20"));
        ASSERT_TRUE(open_pass(pc, 57600, loader_pass()));
        const uint64_t t0 = pc.now;
        StreamEnd e = pc.stream(img, 57600);
        EXPECT_EQ(e.modem_byte, -1);
        EXPECT_EQ(e.sent, img.size());
        EXPECT_GE(pc.now - t0, 900 * MS);
        EXPECT_EQ(bytes_of(pc.await(1, 108 * TICK_NS)), std::vector<uint8_t>{20});
    }
    // Held for ever: the PC never gets to send the rest.
    {
        ScriptedPc pc(opts("xoff-loader=forever@20"));
        ASSERT_TRUE(open_pass(pc, 57600, loader_pass()));
        StreamEnd e = pc.stream(img, 57600);
        EXPECT_TRUE(e.stuck);
        EXPECT_LT(e.sent, 25u);
        EXPECT_EQ(pc.modem.journal().xoffs, 1u);
        EXPECT_EQ(pc.modem.journal().xons, 0u);
    }
}

// Each hold is kept with what still came after its XOFF: a PC that obeys
// at once lets through only the character already on the wire; one that
// ignores the XOFF goes on for the whole hold. A line that put the XOFF out
// later than the modem asked moves the hold's start with it.
TEST(ModemStream, BytesAfterEachXoffAreCounted) {
    const std::vector<uint8_t> img = small_image(0x8000, 400);
    const uint64_t char_ns = 10ull * 1000000000ull / 57600;
    const uint64_t hold_chars = 50 * MS / char_ns;
    struct Case {
        const char* options;
        bool obey_flow;
        uint64_t least, most; // characters after the XOFF
    } cases[] = {
        {"xoff-loader=50@20", true, 1, 1},
        {"xoff-loader=50@20", false, hold_chars - 1, hold_chars + 1},
        {"xoff-loader=50@20,xoff-code=50@30", true, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.options) + (c.obey_flow ? ", obeyed" : ", ignored"));
        ScriptedPc pc(opts(c.options));
        ASSERT_TRUE(open_pass(pc, 57600, loader_pass()));
        StreamEnd e = pc.stream(img, 57600, c.obey_flow);
        ASSERT_EQ(e.modem_byte, -1);
        const modem::Journal& j = pc.modem.journal();
        ASSERT_EQ(j.holds.size(), 1u) << "one hold in the loader stream";
        EXPECT_NE(j.holds[0].xon_ns, modem::NEVER_NS);
        const std::vector<uint32_t> after = j.bytes_after_xoff();
        ASSERT_EQ(after.size(), 1u);
        EXPECT_GE(after[0], c.least);
        EXPECT_LE(after[0], c.most);
    }
    // The XOFF went out five characters late: the five that came meanwhile
    // were the modem's own delay, not the PC's.
    ScriptedPc pc(opts("xoff-loader=50@20"));
    ASSERT_TRUE(open_pass(pc, 57600, loader_pass()));
    pc.stream(img, 57600, false);
    const std::vector<uint32_t> before = pc.modem.journal().bytes_after_xoff();
    ASSERT_EQ(before.size(), 1u);
    modem::SentChar late{0, XOFF, 57600, 0};
    pc.modem.hold_char_sent(late, pc.modem.journal().holds[0].xoff_ns + 5 * char_ns);
    const std::vector<uint32_t> after = pc.modem.journal().bytes_after_xoff();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0] + 5, before[0]);
    // Written so late that its XON was due before it: it held nothing back
    // (a count of characters, never below none).
    pc.modem.hold_char_sent(late, pc.modem.journal().holds[0].xon_ns + char_ns);
    EXPECT_EQ(pc.modem.journal().bytes_after_xoff().at(0), 0u);
}

TEST(ModemStream, VerdictsAndTheirTiming) {
    struct Case {
        const char* options;
        std::vector<uint8_t> verdict;
        uint64_t not_before_ns;
        Phase after;
    };
    const Case cases[] = {
        {"", {20}, 400 * MS, Phase::Restarting},
        {"verdict-loader=21", {21}, 0, Phase::Idle},
        {"verdict-loader=0xC8", {0xC8}, 0, Phase::Idle},
        {"verdict-loader=none", {}, 0, Phase::Idle},
        {"calc-ms=6500", {20}, 108 * TICK_NS, Phase::Restarting}, // later than the program waits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        ScriptedPc pc(opts(c.options));
        ASSERT_TRUE(open_pass(pc, 57600, loader_pass()));
        ASSERT_EQ(pc.stream(small_image(), 57600).modem_byte, -1);
        const uint64_t end = pc.now;
        std::vector<Arrived> v = pc.await(1, 10000 * MS);
        EXPECT_EQ(bytes_of(v), c.verdict);
        if (!v.empty()) {
            EXPECT_GE(v[0].at_ns - end, c.not_before_ns);
        }
        EXPECT_EQ(pc.modem.phase(), c.after);
    }
}

TEST(ModemRestart, DeafWhileRestartingThenInTheLoader) {
    ScriptedPc pc(opts("restart-ms=3000"));
    ASSERT_TRUE(open_pass(pc, 57600, loader_pass()));
    ASSERT_EQ(pc.stream(small_image(), 57600).modem_byte, -1);
    ASSERT_EQ(bytes_of(pc.await(1, 108 * TICK_NS)), std::vector<uint8_t>{20});
    pc.wait(23 * TICK_NS); // what the program gives it: too little for this modem
    pc.send(std::vector<uint8_t>(ENTRY_SEQUENCE, ENTRY_SEQUENCE + 10), 57600);
    EXPECT_TRUE(pc.await(1, 180 * TICK_NS).empty());
    // Once it is up it answers, expecting the code pass now.
    EXPECT_TRUE(open_pass(pc, 57600, code_pass()));
    EXPECT_EQ(pc.modem.expected_pass(), 1);
}

TEST(ModemCommandMode, OrderedAnswersPausesAndHolds) {
    const std::vector<uint8_t> img = small_image();
    {
        ScriptedPc pc(opts("config=error,config-pause-ms=300"));
        whole_download(pc, 38400, img, img);
        const size_t m = pc.mark();
        pc.send({'A', 'T', '\r'}, 38400);
        pc.wait(60 * TICK_NS);
        std::vector<Arrived> a = pc.arrived_since(m);
        std::string got;
        for (const Arrived& x : a) got.push_back(char(x.byte));
        EXPECT_EQ(got, "AT\r\r\nERROR\r\n");
        for (size_t i = 4; i < a.size(); ++i) {
            EXPECT_GE(a[i].at_ns - a[i - 1].at_ns, 300 * MS);
            EXPECT_LT(a[i].at_ns - a[i - 1].at_ns, 18 * TICK_NS);
        }
    }
    {
        ScriptedPc pc(opts("xoff-config=forever@2"));
        whole_download(pc, 57600, img, img);
        const size_t m = pc.mark();
        pc.send({'A', 'T', 'Z', '\r'}, 57600);
        pc.wait(9 * TICK_NS);
        const std::vector<uint8_t> got = pc.bytes_since(m);
        ASSERT_GE(got.size(), 3u);
        EXPECT_EQ(got[2], XOFF);
        EXPECT_EQ(std::count(got.begin(), got.end(), XON), 0);
    }
    // A chattering modem talks without end, at its period or back to back.
    struct Chatter {
        const char* option;
        uint64_t period_ns;
    } chatters[] = {{"chatter-ms=500", 500 * MS}, {"chatter-ms=0", 10ull * 1000000000ull / 19200}};
    for (const Chatter& c : chatters) {
        SCOPED_TRACE(c.option);
        ScriptedPc pc(opts(c.option));
        whole_download(pc, 19200, img, img);
        const size_t m = pc.mark();
        pc.wait(20ull * 1000 * MS);
        const std::vector<Arrived> a = pc.arrived_since(m);
        ASSERT_GE(a.size(), size_t(20ull * 1000 * MS / c.period_ns) - 1);
        std::string text;
        for (size_t i = 0; i < a.size(); ++i) {
            text.push_back(char(a[i].byte));
            if (i > 0) {
                EXPECT_EQ(a[i].at_ns - a[i - 1].at_ns, c.period_ns);
            }
        }
        EXPECT_NE(text.find("\nRING\r\nRING\r\n"), std::string::npos) << text.substr(0, 40);
        EXPECT_EQ(text.find_first_not_of("RING\r\n"), std::string::npos);
    }
}

TEST(ModemFlash, ProgrammingOnlyClearsBits) {
    modem::Flash f;
    EXPECT_TRUE(f.program(0, 0xF0));
    EXPECT_TRUE(f.program(0, 0x30));  // clears more bits: fine
    EXPECT_FALSE(f.program(0, 0x31)); // would set one again
    EXPECT_EQ(f.at(0), 0x30);
    EXPECT_TRUE(f.program(modem::FLASH_SIZE - 1, 0x00));
    EXPECT_FALSE(f.program(modem::FLASH_SIZE, 0x00));
    EXPECT_EQ(f.programmed(), 3u);
    f.erase();
    EXPECT_EQ(f.at(0), 0xFF);
    EXPECT_EQ(f.programmed(), 0u);
}

} // namespace
