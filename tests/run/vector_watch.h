// Watches the vectors the link and the keyboard lock-out replace, during a
// whole run, so that a run which never touched them can be told from one
// which put them back.
#pragma once
#include <cstdint>

#include "platform/sim/machine.h"
#include "tests/support/run_orv.h"

namespace orvtest {

constexpr uint8_t IRQ3_VECTOR = 0x0B, TICK_VECTOR = 0x1C, KEYBOARD_VECTOR = 0x09;

// Looks every 100 microseconds of virtual time: the link stays open for
// at least the settle wait, far longer.
struct VectorWatch {
    bool touched = false;
    InterruptHandler power_on[3] = {};
    void arm(RunSetup& setup) {
        setup.before_run = [this] {
            const uint8_t v[3] = {IRQ3_VECTOR, TICK_VECTOR, KEYBOARD_VECTOR};
            for (int i = 0; i < 3; ++i) power_on[i] = sim::vector_table[v[i]];
            check();
        };
    }
    void check() {
        const uint8_t v[3] = {IRQ3_VECTOR, TICK_VECTOR, KEYBOARD_VECTOR};
        for (int i = 0; i < 3; ++i)
            if (sim::vector_table[v[i]] != power_on[i]) touched = true;
        sim::schedule_at(sim::now_ns() + 100000, [this] { check(); });
    }
};

} // namespace orvtest
