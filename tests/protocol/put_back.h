// What every run that opened the port must leave behind.
#pragma once
#include <gtest/gtest.h>

#include "tests/protocol/download_run.h"
#include "platform/sim/pic.h"

namespace prottest {

// What every run that opened the port must leave: link closed (IRQ 3
// masked, its vector back), the tick and keyboard vectors back, break
// checking on again, interrupts enabled.
inline void expect_put_back(const Download& d) {
    const orvtest::RunResult& r = d.result;
    ASSERT_TRUE(r.error.empty()) << r.error;
    ASSERT_TRUE(d.modem) << d.modem_error;
    EXPECT_FALSE(r.timed_out);
    EXPECT_TRUE(r.vectors_restored) << "first changed vector: "
                                    << (r.changed_vectors.empty() ? -1 : r.changed_vectors[0]);
    EXPECT_NE(r.pic_mask & 0x08, 0) << "IRQ 3 left unmasked";
    EXPECT_EQ(r.pic_in_service, 0);
    EXPECT_TRUE(r.break_checking_on);
    EXPECT_TRUE(r.interrupts_enabled);
}

} // namespace prottest
