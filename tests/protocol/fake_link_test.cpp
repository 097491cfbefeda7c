// The configuration runner and the image stream on a scripted line: exactly
// which bytes go out, what is echoed, and when the waits end.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "link/link.h"
#include "link/ticks.h"
#include "protocol/config_file.h"
#include "protocol/transfer.h"
#include "base/status.h"
#include "tests/protocol/fake_link.h"

extern std::vector<uint8_t> direct_chars;
extern std::vector<size_t> direct_char_queued;
extern std::vector<uint8_t> cursor_shapes;

namespace {

const std::string HEADER = "\nWAITING FOR MODEM TO RESET...\nNow running configuration file...\n\n";
const std::string OK_ANSWER = "\r\nOK\r\n";

enum class Far { Answers, Silent, PausedAnswer, XoffAfterFirst };

void script(Far far) {
    fake::World& w = fake::world();
    switch (far) {
    case Far::Answers:
        w.on_heard = [](fake::World& fw, uint8_t b) {
            if (b == '\r') fake::answer(fw, OK_ANSWER, 2000000);
        };
        break;
    case Far::Silent: break;
    case Far::PausedAnswer:
        // Pauses shorter than the 18-tick gap keep the answer going.
        w.on_heard = [](fake::World& fw, uint8_t b) {
            if (b != '\r') return;
            fake::answer(fw, "O", 2000000);
            fake::answer(fw, "K", fake::ticks_to_ns(8));
            fake::answer(fw, "\r\n", fake::ticks_to_ns(16));
        };
        break;
    case Far::XoffAfterFirst:
        w.on_heard = [](fake::World& fw, uint8_t b) {
            if (b == '\r' && !fw.paused) {
                fake::answer(fw, OK_ANSWER, 2000000);
                fw.paused = true; // and never an XON
            }
        };
        break;
    }
}

std::string heard_text() {
    std::string s;
    for (const fake::Heard& h : fake::world().heard) s += (char)h.byte;
    return s;
}

class ConfigRunner : public ::testing::Test {
protected:
    void SetUp() override {
        fake::reset();
        dir_ =
            std::filesystem::temp_directory_path() / ("orv_cfg_" + std::to_string(getpid()) + "_" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        old_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
    }
    void TearDown() override {
        std::filesystem::current_path(old_);
        std::filesystem::remove_all(dir_);
    }
    void write_file(const std::string& content) {
        FILE* f = std::fopen("hvn.cfg", "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
    }
    std::string run() {
        ::testing::internal::CaptureStdout();
        run_config_file();
        return ::testing::internal::GetCapturedStdout();
    }
    std::filesystem::path dir_, old_;
};

struct FileCase {
    const char* name;
    std::string content;
    Far far;
    std::string sent;
    std::string echoed;
};

std::string repeat(const std::string& s, int n) {
    std::string r;
    for (int i = 0; i < n; i++) r += s;
    return r;
}

const std::string A79(79, 'A');
const std::string B21(21, 'B');

const FileCase FILE_CASES[] = {
    {.name = "empty", .content = "", .far = Far::Answers, .sent = "", .echoed = ""},
    {.name = "crlf_ends",
     .content = "ATZ\r\nAT&F\r\n",
     .far = Far::Answers,
     .sent = "ATZ\rAT&F\r",
     .echoed = repeat(OK_ANSWER, 2)},
    {.name = "lf_ends",
     .content = "ATZ\nAT&F\n",
     .far = Far::Answers,
     .sent = "ATZ\rAT&F\r",
     .echoed = repeat(OK_ANSWER, 2)},
    {.name = "ctrl_z_first",
     .content = "\x1A"
                "ATZ\n",
     .far = Far::Answers,
     .sent = "",
     .echoed = ""},
    {.name = "ctrl_z_between_lines",
     .content = "ATZ\n\x1A"
                "ATH\n",
     .far = Far::Answers,
     .sent = "ATZ\r",
     .echoed = OK_ANSWER},
    {.name = "ctrl_z_inside_line",
     .content = "AT\x1A"
                "Z\n",
     .far = Far::Answers,
     .sent = "AT\r",
     .echoed = OK_ANSWER},
    {.name = "lone_line_end", .content = "\n", .far = Far::Answers, .sent = "\r", .echoed = OK_ANSWER},
    {.name = "line_of_100",
     .content = A79 + B21 + "\n",
     .far = Far::Answers,
     .sent = A79 + "\r" + B21 + "\r",
     .echoed = repeat(OK_ANSWER, 2)},
    {.name = "last_line_without_end",
     .content = "ATE0\nATZ",
     .far = Far::Answers,
     .sent = "ATE0\rATZ\r",
     .echoed = repeat(OK_ANSWER, 2)},
    {.name = "line_79_then_end",
     .content = A79 + "\nATZ\n",
     .far = Far::Answers,
     .sent = A79 + "\r\rATZ\r",
     .echoed = repeat(OK_ANSWER, 3)},
    // a NUL is a character of the line like any other
    {.name = "nul_first",
     .content = std::string("\0X\nATZ\n", 7),
     .far = Far::Answers,
     .sent = std::string("\0X\rATZ\r", 7),
     .echoed = repeat(OK_ANSWER, 2)},
    {.name = "nul_inside",
     .content = std::string("AT\0Z\n", 5),
     .far = Far::Answers,
     .sent = std::string("AT\0Z\r", 5),
     .echoed = OK_ANSWER},
    {.name = "answer_with_pauses",
     .content = "ATI\nATZ\n",
     .far = Far::PausedAnswer,
     .sent = "ATI\rATZ\r",
     .echoed = repeat("OK\r\n", 2)},
    {.name = "xoff_holds_the_link",
     .content = "ATZ\nAT&F&C1&D2S0=0\nATH\n",
     .far = Far::XoffAfterFirst,
     .sent = "ATZ\r",
     .echoed = OK_ANSWER + "  Configuration stopped at line 2 of hvn.cfg: the modem did not take it\n"},
};

TEST_F(ConfigRunner, FilesSendTheirLinesAndEchoTheAnswers) {
    for (const FileCase& c : FILE_CASES) {
        SCOPED_TRACE(c.name);
        fake::reset();
        write_file(c.content);
        script(c.far);
        std::string out = run();
        EXPECT_EQ(heard_text(), c.sent);
        EXPECT_EQ(out, HEADER + c.echoed);
    }
}

// Only a file is a configuration file: a directory, a device or a pipe of
// that name is treated as no file at all, and none of them holds the run up.
TEST_F(ConfigRunner, NoFileSendsAndPrintsNothingAndDoesNotWait) {
    enum class Kind { Missing, Directory, Device, Fifo };
    for (Kind kind : {Kind::Missing, Kind::Directory, Kind::Device, Kind::Fifo}) {
        SCOPED_TRACE((int)kind);
        fake::reset();
        std::filesystem::remove_all("hvn.cfg");
        int writer = -1;
        if (kind == Kind::Directory) std::filesystem::create_directory("hvn.cfg");
        if (kind == Kind::Device) std::filesystem::create_symlink("/dev/null", "hvn.cfg");
        if (kind == Kind::Fifo) {
            ASSERT_EQ(mkfifo("hvn.cfg", 0600), 0);
            // A pipe with a command in it and its writer still there: a
            // reader that opened it would wait for more for ever.
            writer = open("hvn.cfg", O_RDWR);
            ASSERT_GE(writer, 0);
            ASSERT_EQ(write(writer, "ATZ\n", 4), 4);
        }
        script(Far::Answers);
        alarm(60); // a runner that blocks ends the test binary instead of hanging it
        std::string out = run();
        alarm(0);
        EXPECT_EQ(out, "");
        EXPECT_EQ(heard_text(), "");
        EXPECT_EQ(fake::world().ticks, 0u);
        if (writer >= 0) close(writer);
    }
    std::filesystem::remove_all("hvn.cfg");
}

// A modem that talks without end, one character every half second: each
// line's answer still ends 180 ticks after its wait began, and the runner
// goes on to the next line.
TEST_F(ConfigRunner, ChatteringModemHoldsEachLineOnlyToItsAnswerLimit) {
    write_file("AT1\nAT2\n");
    fake::world().on_heard = [](fake::World& w, uint8_t b) {
        if (b != '\r' || w.heard.size() > 4) return;
        for (uint32_t i = 0; i < 200; i++) fake::answer(w, "R", fake::ticks_to_ns(1) + i * fake::ticks_to_ns(9));
    };
    std::string out = run();
    ASSERT_EQ(heard_text(), "AT1\rAT2\r");
    const std::vector<fake::Heard>& h = fake::world().heard;
    EXPECT_EQ(h[4].tick - h[3].tick, 180u) << "line 1's answer wait, from its carriage return to line 2";
    EXPECT_NE(out.find(std::string(20, 'R')), std::string::npos);
    EXPECT_EQ(out.find("stopped"), std::string::npos);
    EXPECT_EQ(fake::world().ticks - h[7].tick, 180u) << "line 2's answer wait ends at its limit too";
}

TEST_F(ConfigRunner, ResetWaitThenEachUnansweredLineCostsItsStartGap) {
    write_file("AT1\nAT2\nAT3\n");
    script(Far::Silent);
    std::vector<uint16_t> timeout_at_first;
    fake::world().on_heard = [&](fake::World&, uint8_t) {
        if (timeout_at_first.empty()) timeout_at_first.push_back(tick_countdowns.timeout_ticks.raw());
    };
    run();
    ASSERT_EQ(heard_text(), "AT1\rAT2\rAT3\r");
    const std::vector<fake::Heard>& h = fake::world().heard;
    // The runner begins at tick 0; its 72-tick reset wait comes before the
    // first character, and 180 of the overall 252 ticks remain then.
    EXPECT_EQ(h[0].tick, 72u);
    ASSERT_EQ(timeout_at_first.size(), 1u);
    EXPECT_EQ(timeout_at_first[0], 180);
    // No answer: the next line starts once the 9-tick start gap is over.
    for (size_t line = 1; line < 3; line++) {
        EXPECT_EQ(h[line * 4].tick - h[line * 4 - 1].tick, 9u) << line;
    }
}

// The answer's two windows at their edges: its first character must come
// within 9 ticks of the line's end, each next one within 18 ticks of the
// one before. Characters come in the middle of a tick period.
TEST_F(ConfigRunner, AnswerWindowsEndAtTheirTick) {
    struct Row {
        const char* name;
        uint32_t first_after;  // tick periods from the carriage return to the first character
        uint32_t second_after; // and from the first to the second
        std::string echoed;
    } rows[] = {
        {"first_in_the_start_gap", 8, 1, "OK"},
        {"first_after_the_start_gap", 9, 1, ""},
        {"second_in_the_gap", 1, 17, "OK"},
        {"second_after_the_gap", 1, 18, "O"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fake::reset();
        write_file("ATZ\n");
        fake::world().on_heard = [&row](fake::World& w, uint8_t b) {
            if (b != '\r') return;
            const uint64_t first = fake::ticks_to_ns(w.ticks + row.first_after) + fake::TICK_NS / 2;
            fake::answer(w, "O", first - w.now_ns);
            fake::answer(w, "K", first + fake::ticks_to_ns(row.second_after) - w.now_ns);
        };
        std::string out = run();
        EXPECT_EQ(out, HEADER + row.echoed);
    }
}

TEST_F(ConfigRunner, HeldLinkEndsTheRunWhenTheOverallCountdownRunsOut) {
    write_file("ATZ\nAT&F&C1&D2S0=0\nATH\n");
    script(Far::XoffAfterFirst);
    run();
    fake::World& w = fake::world();
    // Ten characters of the second line wait in the ring; the eleventh was
    // refused until the countdown ran out, and nothing more was queued.
    EXPECT_EQ(std::string(w.tx.begin(), w.tx.end()), "AT&F&C1&D2");
    EXPECT_EQ(tick_countdowns.timeout_ticks.raw(), 0);
    // The first answer ended when its 18-tick gap ran out after its last
    // character; from then the refreshed 180 ticks ran out.
    ASSERT_FALSE(w.taken.empty());
    EXPECT_EQ(w.ticks, w.taken.back().tick + 18u + 180u);
}

// An image as a chunk table, cut at the given lengths, each chunk on a
// paragraph of its own in an image area with filling between them.
struct Image {
    std::vector<uint8_t> bytes; // the stream the chunks make together
    std::vector<uint8_t> area;
    std::vector<ImageChunk> chunks;
    Image(std::initializer_list<uint16_t> cuts) {
        size_t total = 0;
        for (uint16_t c : cuts) total += c;
        bytes.resize(total);
        for (size_t i = 0; i < total; i++) bytes[i] = (uint8_t)(i * 7 + 3);
        size_t at = 0;
        for (uint16_t c : cuts) {
            chunks.push_back({(uint16_t)(area.size() / 16), c});
            area.insert(area.end(), bytes.begin() + (long)at, bytes.begin() + (long)(at + c));
            area.resize((area.size() + 15) / 16 * 16, 0xEE); // never sent
            at += c;
        }
        fake::image_memory = area.data();
    }
    uint16_t stream(bool marks) { return stream_image(chunks.data(), (uint16_t)chunks.size(), marks); }
};

TEST(StreamImage, AllBytesInOrderRingKeptShortMarksEvery6396Bytes) {
    for (bool marks : {false, true}) {
        fake::reset();
        Image image({5000, 3, 10000, 6185}); // 3 x 6,396 + 5 bytes across chunk edges
        EXPECT_EQ(image.stream(marks), 0);
        fake::World& w = fake::world();
        while (!w.tx.empty()) link_kick_transmitter();
        ASSERT_EQ(w.heard.size(), image.bytes.size());
        bool same = true;
        for (size_t i = 0; i < image.bytes.size(); i++) same = same && w.heard[i].byte == image.bytes[i];
        EXPECT_TRUE(same);
        EXPECT_LE(w.max_pending, 11u);
        EXPECT_EQ(direct_chars, marks ? std::vector<uint8_t>(3, 219) : std::vector<uint8_t>());
        // Each mark goes out before the 6,396th byte since the last is queued.
        const std::vector<size_t> mark_at = {6395, 2 * 6396 - 1, 3 * 6396 - 1};
        EXPECT_EQ(direct_char_queued, marks ? mark_at : std::vector<size_t>());
    }
}

struct InterruptCase {
    const char* name;
    uint8_t byte;
    uint16_t result;
    bool waiting_at_start = false; // already in when the stream begins
};

TEST(StreamImage, AByteFromTheModemEndsTheStreamAtOnce) {
    const InterruptCase cases[] = {
        {"bad_crc", 25, 25},
        {"checksum", 24, 24},
        {"voltage", 29, 29},
        {"zero", 0, 32},
        {"ok_byte", 20, 32},
        {"above_range", 30, 32},
        {"below_range", 23, 32},
        // taken right after the first byte is queued, outside any congestion wait
        {"regular_path_error", 26, 26, true},
        {"regular_path_other", 0x7E, 32, true},
    };
    for (const InterruptCase& c : cases) {
        SCOPED_TRACE(c.name);
        fake::reset();
        Image image({20000});
        const size_t at = c.waiting_at_start ? 0 : 1000;
        if (c.waiting_at_start) {
            fake::world().rx.push_back(c.byte);
        } else {
            fake::world().on_heard = [&c](fake::World& w, uint8_t) {
                if (w.heard.size() == 1000) fake::answer(w, std::string(1, (char)c.byte), 0);
            };
        }
        EXPECT_EQ(image.stream(false), c.result);
        fake::World& w = fake::world();
        // Only what was already queued when the byte came: one byte when it
        // was there from the start, at most 11 and the one on the line else.
        EXPECT_LE(w.heard.size() + w.tx.size(), at + (c.waiting_at_start ? 1u : 12u));
    }
}

TEST(StreamImage, PauseEndsTheStreamOnlyWhenItOutlasts180Ticks) {
    struct PauseCase {
        uint32_t pause_ticks;
        uint16_t result;
    } cases[] = {{100, 0}, {177, 0}, {183, 13}};
    for (const PauseCase& c : cases) {
        SCOPED_TRACE(c.pause_ticks);
        fake::reset();
        Image image({3000});
        fake::world().on_heard = [&c](fake::World& w, uint8_t) {
            if (w.heard.size() == 500) {
                w.paused = true;
                w.resume_at_ns = w.now_ns + fake::ticks_to_ns(c.pause_ticks);
            }
        };
        EXPECT_EQ(image.stream(false), c.result);
        // Stopped or not, the stream never piled bytes up behind the pause.
        EXPECT_LE(fake::world().max_pending, 11u);
    }
    // A pause without end: the congestion wait that meets it, armed in the
    // tick the pause began, gives up 180 ticks later.
    fake::reset();
    Image image({3000});
    fake::world().on_heard = [](fake::World& w, uint8_t) {
        if (w.heard.size() == 500) w.paused = true;
    };
    EXPECT_EQ(image.stream(false), 13);
    EXPECT_EQ(fake::world().ticks, fake::world().heard.back().tick + 180u);
}

} // namespace

namespace {

struct VerdictRow {
    const char* name;
    std::optional<uint8_t> verdict;
    uint64_t at_ns; // when it reaches the PC
    Status status;
    int16_t returned;
};

// The loader of this fake store is empty: the phase goes straight to its
// verdict wait, which starts at once and runs out at the 108th tick.
TEST(Verdict, ByteTakenBeforeTheCountdownRunsOutDecides) {
    const VerdictRow rows[] = {
        {.name = "ok_early", .verdict = 20, .at_ns = fake::ticks_to_ns(50), .status = ST_DOWNLOAD_OK, .returned = 1},
        {.name = "ok_last_tick",
         .verdict = 20,
         .at_ns = fake::ticks_to_ns(108) - 10 * fake::POLL_NS,
         .status = ST_DOWNLOAD_OK,
         .returned = 1},
        {.name = "ok_as_time_runs_out",
         .verdict = 20,
         .at_ns = fake::ticks_to_ns(108),
         .status = ST_NOT_RESPONDING,
         .returned = 0},
        {.name = "none", .verdict = std::nullopt, .at_ns = 0, .status = ST_NOT_RESPONDING, .returned = 0},
        {.name = "erasing_byte", .verdict = 21, .at_ns = fake::ticks_to_ns(5), .status = 21, .returned = 0},
        {.name = "signed_0xC8", .verdict = 0xC8, .at_ns = fake::ticks_to_ns(5), .status = -56, .returned = 0},
        {.name = "modem_error", .verdict = 28, .at_ns = fake::ticks_to_ns(5), .status = 28, .returned = 0},
    };
    for (const VerdictRow& row : rows) {
        SCOPED_TRACE(row.name);
        fake::reset();
        if (row.verdict) fake::world().to_pc.push_back({row.at_ns, *row.verdict});
        ::testing::internal::CaptureStdout();
        Status r = send_loader(false);
        std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(r == ST_DOWNLOAD_OK, row.returned == 1);
        EXPECT_EQ(r, row.status);
        EXPECT_EQ(out, "") << "quiet: no line";
        EXPECT_EQ(serial_link.flow_control.raw(), 1);
    }
}

TEST(Phases, VerboseLinesCursorAndTheRestartWait) {
    fake::reset();
    fake::world().to_pc.push_back({fake::ticks_to_ns(3), ST_DOWNLOAD_OK});
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(send_loader(true), ST_DOWNLOAD_OK);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "  Transmitting Loader...\n  Modem Calculating CRC...\n");
    EXPECT_EQ(cursor_shapes, std::vector<uint8_t>{0});

    // The restart wait writes its line whatever the mode (it is not told
    // the mode) and takes its 23 ticks.
    uint32_t start = fake::world().ticks;
    ::testing::internal::CaptureStdout();
    wait_for_reset();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "  Waiting for modem to reset...\n");
    EXPECT_EQ(fake::world().ticks - start, 23u);
}

} // namespace
