// The host's monotonic wall clock as a time of its own: the bounds a host
// line keeps on its far end (how long it has taken nothing, how long a
// drain may last, a server's confirmation), which neither the machine's
// clock nor the host's on the machine's scale may stand for.
#pragma once
#include "line/clock.h"
#include "platform/sim/clock_time.h"

namespace host {

struct WallClock;
using WallTime = sim::TimeOn<WallClock>;

inline WallTime wall_now() { return WallTime(line::monotonic_ns()); }

} // namespace host
