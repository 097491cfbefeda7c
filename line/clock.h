// The host's monotonic clock: real time for the Linux programs and for the
// simulated PC when it runs at the pace of the wall clock.
#pragma once
#include <cstdint>
#include <time.h>

namespace line {

inline uint64_t monotonic_ns() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (uint64_t)t.tv_sec * 1000000000ull + (uint64_t)t.tv_nsec;
}

} // namespace line
