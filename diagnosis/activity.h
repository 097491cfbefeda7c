// The line's activity over time in bounded memory: bytes counted into a
// fixed number of time bins, and the PC's rate as it changes.
#pragma once
#include <vector>

#include "diagnosis/analysis.h"

namespace diagnosis {

// Counts one byte at t_ms. The first byte sets the origin and a bin of 1 ms;
// a byte past the last bin doubles the bins' width, each new bin the sum of
// two old ones, so that the bins always cover the trace from its first byte.
// A time before the origin counts in the first bin.
void count_byte(Activity& activity, double t_ms, bool from_pc);

// The PC's rate is `rate` from t_ms on; kept only when it changes.
void note_rate(std::vector<RateChange>& rates, double t_ms, uint32_t rate);

} // namespace diagnosis
