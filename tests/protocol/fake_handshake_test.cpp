// The handshake on a scripted line: what goes out after the sync byte, the
// divisors it programs, its result and when it returns.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "link/ticks.h"
#include "protocol/handshake.h"
#include "protocol/modem_protocol.h"
#include "base/status.h"
#include "tests/protocol/fake_link.h"

extern std::vector<uint8_t> divisors;
extern std::vector<Status> reported;

namespace {

// The far end: a ready answer to the entry sequence, then the echo and the
// identity bytes once the sync byte is heard.
struct FarEnd {
    std::optional<uint8_t> ready = READY_ANSWER;
    std::string before_ready; // noise ahead of the ready answer
    std::optional<uint8_t> echo = SYNC_BYTE;
    std::vector<uint8_t> identity = {0x00, 13, 0x00, 0x01};
    std::vector<uint8_t> after_pass; // sent once three more bytes are heard
};

void play(const FarEnd& far) {
    fake::world().on_heard = [far](fake::World& w, uint8_t b) {
        size_t n = w.heard.size();
        if (n == sizeof entry_sequence && far.ready) {
            fake::answer(w, far.before_ready + std::string(1, (char)*far.ready), 1000000);
        }
        if (n == sizeof entry_sequence + 1 && b == SYNC_BYTE) {
            std::string reply;
            if (far.echo) reply += (char)*far.echo;
            for (uint8_t id : far.identity) reply += (char)id;
            // after the PC's two-tick drain
            fake::answer(w, reply, fake::ticks_to_ns(3));
        }
        if (n == sizeof entry_sequence + 4 && !far.after_pass.empty()) {
            fake::answer(w, std::string(far.after_pass.begin(), far.after_pass.end()), 1000000);
        }
    };
}

std::vector<uint8_t> after_sync() {
    std::vector<uint8_t> out;
    const std::vector<fake::Heard>& h = fake::world().heard;
    for (size_t i = sizeof entry_sequence + 1; i < h.size(); i++) out.push_back(h[i].byte);
    while (!fake::world().tx.empty()) {
        out.push_back(fake::world().tx.front());
        fake::world().tx.pop_front();
    }
    return out;
}

const std::vector<uint8_t> LOADER_PASS = {LOADER_PASS_NUMBER, loader_pass_code[0], loader_pass_code[1]};
const std::vector<uint8_t> CODE_PASS = {CODE_PASS_NUMBER, code_pass_code[0], code_pass_code[1]};
// What every modem takes as the refusal: a zero byte where the pass number would be.
const std::vector<uint8_t> REFUSAL = {0x00};
const std::vector<uint8_t> SYNC_AND_BACK = {6, 12, 2};
const std::vector<uint8_t> SYNC_ONLY = {6, 12};

// The handshake begins at tick 0, so its 180-tick countdown runs out at
// tick 180. Without a ready answer the two-tick drain still follows.
constexpr int EARLY = -1;
constexpr int TIMED_OUT = 180;
constexpr int TIMED_OUT_AND_DRAINED = 182;

struct HandshakeRow {
    const char* name;
    FarEnd far = {};
    bool accepted_before = false;            // flags left set by an earlier handshake
    int16_t pass_number = 2, pass_index = 1; // the loader pass unless a row says otherwise
    Status result;
    std::vector<uint8_t> sent = {}; // after the sync byte
    std::vector<uint8_t> divisors = SYNC_AND_BACK;
    int returns_at = EARLY; // the tick it returns at; EARLY: long before the countdown runs out
};

FarEnd with_identity(std::vector<uint8_t> id) {
    FarEnd f;
    f.identity = std::move(id);
    return f;
}

FarEnd no_ready() {
    FarEnd f;
    f.ready.reset();
    return f;
}

FarEnd noisy() {
    FarEnd f;
    f.before_ready = "\x51\x00\x7F";
    f.ready = READY_ANSWER_ALT2;
    return f;
}

FarEnd echo(std::optional<uint8_t> e) {
    FarEnd f;
    f.echo = e;
    return f;
}

const HandshakeRow ROWS[] = {
    {.name = "loader_pass", .result = ST_HANDSHAKE_COMPLETE, .sent = LOADER_PASS},
    {.name = "code_pass", .pass_number = 4, .pass_index = 2, .result = ST_HANDSHAKE_COMPLETE, .sent = CODE_PASS},
    {.name = "noise_before_ready", .far = noisy(), .result = ST_HANDSHAKE_COMPLETE, .sent = LOADER_PASS},
    {.name = "no_ready_answer",
     .far = no_ready(),
     .result = ST_HANDSHAKE_FAILED,
     .divisors = SYNC_ONLY,
     .returns_at = TIMED_OUT_AND_DRAINED},
    {.name = "no_echo",
     .far = echo(std::nullopt),
     .result = ST_HANDSHAKE_FAILED,
     .divisors = SYNC_ONLY,
     .returns_at = TIMED_OUT},
    {.name = "wrong_echo",
     .far = echo(0x50),
     .result = ST_HANDSHAKE_FAILED,
     .divisors = SYNC_ONLY,
     .returns_at = TIMED_OUT},
    {.name = "country_e2",
     .far = with_identity({0xE2, 9, 0, 0xFF}),
     .result = ST_HANDSHAKE_COMPLETE,
     .sent = LOADER_PASS},
    {.name = "platform_0x8d", .far = with_identity({0, 0x8D, 0, 1}), .result = ST_PLATFORM_MISMATCH, .sent = REFUSAL},
    {.name = "both_wrong", .far = with_identity({5, 3, 0, 1}), .result = ST_PLATFORM_MISMATCH, .sent = REFUSAL},
    {.name = "country_wrong", .far = with_identity({0xE1, 2, 0, 1}), .result = ST_COUNTRY_MISMATCH, .sent = REFUSAL},
    {.name = "zero_byte_set", .far = with_identity({0, 12, 0x80, 1}), .result = ST_HANDSHAKE_FAILED, .sent = REFUSAL},
    {.name = "short_reply",
     .far = with_identity({0, 12, 0}),
     .result = ST_HANDSHAKE_FAILED,
     .sent = REFUSAL,
     .returns_at = TIMED_OUT},
    // the flags of the first handshake carry the second
    {.name = "second_other_modem",
     .far = with_identity({7, 99, 0, 1}),
     .accepted_before = true,
     .pass_number = 4,
     .pass_index = 2,
     .result = ST_HANDSHAKE_COMPLETE,
     .sent = CODE_PASS},
    {.name = "second_zero_byte_set",
     .far = with_identity({0, 13, 1, 1}),
     .accepted_before = true,
     .pass_number = 4,
     .pass_index = 2,
     .result = ST_HANDSHAKE_FAILED,
     .sent = REFUSAL},
    // only the low byte of the pass number goes out; index 2 alone picks the code-pass code
    {.name = "pass_number_low_byte",
     .pass_number = 0x0102,
     .pass_index = 3,
     .result = ST_HANDSHAKE_COMPLETE,
     .sent = LOADER_PASS},
};

TEST(Handshake, EachRowSendsGivesAndReturnsAsItShould) {
    for (const HandshakeRow& row : ROWS) {
        SCOPED_TRACE(row.name);
        fake::reset();
        platform_accepted = country_accepted = row.accepted_before;
        play(row.far);
        Status result = modem_handshake(row.pass_number, row.pass_index, fake::OPERATOR_DIVISOR);
        uint32_t took = fake::world().ticks;
        EXPECT_EQ(result, row.result);
        EXPECT_EQ(after_sync(), row.sent);
        EXPECT_EQ(divisors, row.divisors);
        std::vector<uint8_t> entry(fake::world().heard.size() >= 10 ? 10 : 0);
        for (size_t i = 0; i < entry.size(); i++) entry[i] = fake::world().heard[i].byte;
        EXPECT_EQ(entry, std::vector<uint8_t>(entry_sequence, entry_sequence + 10));
        if (row.returns_at == EARLY) {
            EXPECT_LT(took, 20u);
        } else {
            EXPECT_EQ(took, (uint32_t)row.returns_at);
        }
        // The drain between the sync byte's rate and the listening rate.
        const std::vector<uint32_t>& at = fake::world().divisor_ticks;
        ASSERT_GE(at.size(), 2u);
        EXPECT_EQ(at[1] - at[0], 2u);
    }
    handshake_load_state();
}

TEST(Handshake, FlagsSetByAMatchSurviveAFailingHandshake) {
    fake::reset();
    handshake_load_state();
    play(with_identity({0xE2, 5, 1, 0})); // platform and country match, zero byte set
    EXPECT_EQ(modem_handshake(2, 1, fake::OPERATOR_DIVISOR), ST_HANDSHAKE_FAILED);
    EXPECT_TRUE(platform_accepted);
    EXPECT_TRUE(country_accepted);
    handshake_load_state();
    EXPECT_FALSE(platform_accepted || country_accepted);
}

struct EraseRow {
    const char* name;
    std::vector<uint8_t> erase; // what the far end sends after the pass code
    int16_t returned;
    Status status;
    std::vector<Status> reported; // in verbose mode
};

TEST(FindModem, EraseBytesDecide) {
    const EraseRow rows[] = {
        {.name = "erased", .erase = {21, 22}, .returned = 1, .status = ST_ERASED, .reported = {21}},
        {.name = "any_start_byte", .erase = {0x30, 22}, .returned = 1, .status = ST_ERASED, .reported = {0x30}},
        {.name = "erase_error", .erase = {21, 27}, .returned = 0, .status = 27, .reported = {21}},
        {.name = "negative_end", .erase = {21, 0x80}, .returned = 0, .status = -128, .reported = {21}},
        {.name = "no_start", .erase = {}, .returned = 0, .status = ST_NOT_RESPONDING, .reported = {}},
        {.name = "no_end", .erase = {21}, .returned = 0, .status = ST_NOT_RESPONDING, .reported = {21}},
    };
    for (const EraseRow& row : rows) {
        SCOPED_TRACE(row.name);
        fake::reset();
        handshake_load_state();
        FarEnd far;
        far.after_pass = row.erase;
        play(far);
        ::testing::internal::CaptureStdout();
        Status r = find_modem(2, 1, fake::OPERATOR_DIVISOR, fake::record_report);
        std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, "  Looking for modem...\n");
        EXPECT_EQ(r == ST_ERASED, row.returned == 1);
        EXPECT_EQ(r, row.status);
        EXPECT_EQ(reported, row.reported);
        if (row.status == ST_NOT_RESPONDING) {
            // each erase wait gives up 1,092 ticks after the byte before it came
            ASSERT_FALSE(fake::world().taken.empty());
            EXPECT_EQ(fake::world().ticks, fake::world().taken.back().tick + 1092u);
        }
    }
    handshake_load_state();
}

} // namespace
