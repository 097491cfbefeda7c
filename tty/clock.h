// The host's monotonic clock, for the programs that run in real time.
#pragma once
#include <cstdint>
#include <time.h>

namespace tty {

inline uint64_t monotonic_ns() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (uint64_t)t.tv_sec * 1000000000ull + (uint64_t)t.tv_nsec;
}

} // namespace tty
