// Every byte the modem can send as a verdict or as an erase status byte:
// what becomes of it in the run's status. The modem cannot speak for the
// program: a status that only the program gives is an unexpected byte.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "link/link.h"
#include "protocol/handshake.h"
#include "protocol/modem_protocol.h"
#include "protocol/transfer.h"
#include "base/status.h"
#include "tests/protocol/fake_link.h"

extern std::vector<Status> reported;

namespace {

// The operator's answer, the usage and command-line results, the program's
// time-outs and handshake results, "Looking for modem", the damaged image.
const std::set<int> PROGRAMS_OWN = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 23, 30};
constexpr Status UNEXPECTED = 32;

Status expected_status(int byte) { return PROGRAMS_OWN.count(byte) ? UNEXPECTED : (Status)(int8_t)byte; }

// The far end accepts the loader pass and then sends the two erase bytes.
void erase_bytes(uint8_t start, uint8_t end) {
    fake::world().on_heard = [start, end](fake::World& w, uint8_t b) {
        size_t n = w.heard.size();
        if (n == sizeof entry_sequence) fake::answer(w, std::string(1, (char)READY_ANSWER), 1000000);
        if (n == sizeof entry_sequence + 1 && b == SYNC_BYTE) {
            fake::answer(w, std::string{(char)SYNC_BYTE, 0, 13, 0, 1}, fake::ticks_to_ns(3));
        }
        if (n == sizeof entry_sequence + 4) fake::answer(w, std::string{(char)start, (char)end}, 1000000);
    };
}

TEST(ModemStatusBytes, EachByteAsVerdictAndAsEitherEraseByte) {
    for (int byte = 0; byte < 256; byte++) {
        SCOPED_TRACE("byte " + std::to_string(byte));
        const Status want = expected_status(byte);

        fake::reset();
        fake::world().to_pc.push_back({fake::ticks_to_ns(5), (uint8_t)byte});
        const Status verdict = send_loader(false);
        EXPECT_EQ(verdict == ST_DOWNLOAD_OK, byte == 20);
        EXPECT_EQ(verdict, want) << "as the verdict";

        // The first erase byte is only reported; the second decides.
        fake::reset();
        handshake_load_state();
        erase_bytes((uint8_t)byte, 22);
        ::testing::internal::CaptureStdout();
        const Status erased = find_modem(2, 1, fake::OPERATOR_DIVISOR, fake::record_report);
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(erased == ST_ERASED, true);
        EXPECT_EQ(reported, std::vector<Status>{want}) << "as the erase start byte";
        EXPECT_EQ(erased, 22);

        fake::reset();
        handshake_load_state();
        erase_bytes(21, (uint8_t)byte);
        ::testing::internal::CaptureStdout();
        const Status ended = find_modem(2, 1, fake::OPERATOR_DIVISOR, fake::record_report);
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(ended == ST_ERASED, byte == 22);
        EXPECT_EQ(ended, want) << "as the erase end byte";
    }
    handshake_load_state();
}

} // namespace
