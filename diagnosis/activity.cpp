/*
 * Builds two histograms, one for each direction, on a single origin and bin width, so both are
 * halved together when a byte falls past the end. Resolution drops as the trace grows, but memory
 * stays fixed. The rate log is separate.
 */
#include "diagnosis/activity.h"

#include <cmath>

namespace diagnosis {

namespace {

void halve(std::vector<uint64_t>& bins) {
    size_t n = bins.size();
    for (size_t i = 0; i < n / 2; ++i) bins[i] = bins[2 * i] + bins[2 * i + 1];
    for (size_t i = n / 2; i < n; ++i) bins[i] = 0;
}

} // namespace

void count_byte(Activity& activity, double t_ms, bool from_pc) {
    // An infinite time would keep the widening loop below running for ever, and a NaN would spoil
    // the origin.
    if (!std::isfinite(t_ms)) return;
    if (activity.bin_ms == 0) {
        activity.origin_ms = t_ms;
        activity.bin_ms = 1.0;
        activity.pc.assign(ACTIVITY_BINS, 0);
        activity.modem.assign(ACTIVITY_BINS, 0);
    }
    double since = t_ms > activity.origin_ms ? t_ms - activity.origin_ms : 0;
    while (since >= activity.bin_ms * (double)ACTIVITY_BINS) {
        halve(activity.pc);
        halve(activity.modem);
        activity.bin_ms *= 2;
    }
    size_t bin = (size_t)(since / activity.bin_ms);
    if (bin >= ACTIVITY_BINS) bin = ACTIVITY_BINS - 1;
    ++(from_pc ? activity.pc : activity.modem)[bin];
}

void note_rate(std::vector<RateChange>& rates, double t_ms, uint32_t rate) {
    if (rate == 0 || (!rates.empty() && rates.back().rate == rate)) return;
    if (rates.size() >= MAX_RATES_KEPT) return;
    rates.push_back(RateChange{t_ms, rate});
}

} // namespace diagnosis
