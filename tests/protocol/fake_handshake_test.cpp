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

struct HandshakeRow {
    const char* name;
    FarEnd far;
    bool accepted_before; // flags left set by an earlier handshake
    int16_t pass_number, pass_index;
    Status result;
    std::vector<uint8_t> sent; // after the sync byte
    std::vector<uint8_t> divisors;
    int returns_at; // the tick it returns at; EARLY: long before the countdown runs out
};

// The handshake begins at tick 0, so its 180-tick countdown runs out at
// tick 180. Without a ready answer the two-tick drain still follows.
constexpr int EARLY = -1;
constexpr int TIMED_OUT = 180;
constexpr int TIMED_OUT_AND_DRAINED = 182;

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
    {"loader_pass", {}, false, 2, 1, ST_HANDSHAKE_COMPLETE, LOADER_PASS, SYNC_AND_BACK, EARLY},
    {"code_pass", {}, false, 4, 2, ST_HANDSHAKE_COMPLETE, CODE_PASS, SYNC_AND_BACK, EARLY},
    {"noise_before_ready", noisy(), false, 2, 1, ST_HANDSHAKE_COMPLETE, LOADER_PASS, SYNC_AND_BACK, EARLY},
    {"no_ready_answer", no_ready(), false, 2, 1, ST_HANDSHAKE_FAILED, {}, SYNC_ONLY, TIMED_OUT_AND_DRAINED},
    {"no_echo", echo(std::nullopt), false, 2, 1, ST_HANDSHAKE_FAILED, {}, SYNC_ONLY, TIMED_OUT},
    {"wrong_echo", echo(0x50), false, 2, 1, ST_HANDSHAKE_FAILED, {}, SYNC_ONLY, TIMED_OUT},
    {"country_e2", with_identity({0xE2, 9, 0, 0xFF}), false, 2, 1, ST_HANDSHAKE_COMPLETE, LOADER_PASS, SYNC_AND_BACK,
     EARLY},
    {"platform_0x8d", with_identity({0, 0x8D, 0, 1}), false, 2, 1, ST_PLATFORM_MISMATCH, REFUSAL, SYNC_AND_BACK, EARLY},
    {"both_wrong", with_identity({5, 3, 0, 1}), false, 2, 1, ST_PLATFORM_MISMATCH, REFUSAL, SYNC_AND_BACK, EARLY},
    {"country_wrong", with_identity({0xE1, 2, 0, 1}), false, 2, 1, ST_COUNTRY_MISMATCH, REFUSAL, SYNC_AND_BACK, EARLY},
    {"zero_byte_set", with_identity({0, 12, 0x80, 1}), false, 2, 1, ST_HANDSHAKE_FAILED, REFUSAL, SYNC_AND_BACK, EARLY},
    {"short_reply", with_identity({0, 12, 0}), false, 2, 1, ST_HANDSHAKE_FAILED, REFUSAL, SYNC_AND_BACK, TIMED_OUT},
    // the flags of the first handshake carry the second
    {"second_other_modem", with_identity({7, 99, 0, 1}), true, 4, 2, ST_HANDSHAKE_COMPLETE, CODE_PASS, SYNC_AND_BACK,
     EARLY},
    {"second_zero_byte_set", with_identity({0, 13, 1, 1}), true, 4, 2, ST_HANDSHAKE_FAILED, REFUSAL, SYNC_AND_BACK,
     EARLY},
    // only the low byte of the pass number goes out; index 2 alone picks the code-pass code
    {"pass_number_low_byte", {}, false, 0x0102, 3, ST_HANDSHAKE_COMPLETE, LOADER_PASS, SYNC_AND_BACK, EARLY},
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
        {"erased", {21, 22}, 1, ST_ERASED, {21}},   {"any_start_byte", {0x30, 22}, 1, ST_ERASED, {0x30}},
        {"erase_error", {21, 27}, 0, 27, {21}},     {"negative_end", {21, 0x80}, 0, -128, {21}},
        {"no_start", {}, 0, ST_NOT_RESPONDING, {}}, {"no_end", {21}, 0, ST_NOT_RESPONDING, {21}},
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
