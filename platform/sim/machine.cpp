// Clock, event queue, CPU interrupt flag and dispatch, port map.
#include "platform/sim/machine.h"
#include "platform/sim/devices.h"
#include "platform/sim/screen.h"
#include "line/trace.h"

#include <algorithm>
#include <climits>
#include <iterator>
#include <map>
#include <time.h>
#include <unordered_map>
#include <utility>
#include <vector>

namespace sim {

InterruptHandler vector_table[256];
unsigned vector_writes[256];
bool cpu_if = true;

namespace {

// Real time: the machine's clock follows its own schedule exactly as in
// virtual time (a poll point costs poll_cost_ns, a spinning foreground skips
// to the next due event) and is only held back to the wall clock, never
// pushed to it. When the host stalls (a stopped process, a busy machine) the
// clock falls behind and catches up one due event at a time, the foreground
// having its turn between any two, so no device is handed time the program
// never saw; when it is level with the wall clock it waits for it.

// After this many poll points in a row with nothing happening the
// foreground is only spinning: skip to the next event (in real time, sleep
// when that is still ahead of the wall clock).
constexpr unsigned IDLE_POLLS = 64;
constexpr uint64_t OUTSIDE_CHECK_NS = 1000000;  // outside input looked at every 1 ms
// A skip never goes further than this: a foreground that is working rather
// than spinning (many shared accesses, no port writes) is slowed at most
// to this per IDLE_POLLS poll points instead of losing whole tick periods.
constexpr uint64_t MAX_SKIP_NS = 1000000;
constexpr uint64_t MAX_SLEEP_NS = 10000000;    // real time: never sleep past 10 ms
// Real time: a sleep shorter than this costs more in system calls than it
// saves. Events it oversleeps still fire at their own times, as the clock
// catches up.
constexpr uint64_t MIN_SLEEP_NS = 400000;
constexpr uint64_t NEVER = UINT64_MAX;

struct PortSlot {
    PortRead read;
    PortWrite write;
};

struct Machine {
    MachineConfig config;
    uint64_t now = 0;
    uint64_t next_due = NEVER;       // earliest of next event and next look outside
    uint64_t next_outside_check = NEVER;
    uint64_t horizon = NEVER;        // run_until's limit: idle skips stop there
    unsigned idle = 0;
    bool dispatch_ready = false;
    bool firing = false;
    int depth = 0;
    std::map<std::pair<uint64_t, uint64_t>, std::function<void()>> events;
    std::unordered_map<uint64_t, uint64_t> event_time;
    uint64_t next_id = 1;
    uint64_t rng = 0;
    std::vector<PortSlot> slots;
    std::vector<int32_t> port_slot = std::vector<int32_t>(65536, -1);
    OutsideWait outside = nullptr;
    timespec real_base{};
};

Machine M;

uint64_t real_elapsed() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    int64_t s = t.tv_sec - M.real_base.tv_sec;
    int64_t ns = t.tv_nsec - M.real_base.tv_nsec;
    return (uint64_t)(s * 1000000000ll + ns);
}

void recompute_due() {
    uint64_t e = M.events.empty() ? NEVER : M.events.begin()->first.first;
    M.next_due = e < M.next_outside_check ? e : M.next_outside_check;
}

void look_outside(int timeout_ns) {
    if (!M.outside) {
        if (timeout_ns > 0) {
            timespec ts{0, timeout_ns};
            nanosleep(&ts, nullptr);
        }
        return;
    }
    if (M.outside(timeout_ns > 0 ? (uint64_t)timeout_ns : 0)) M.idle = 0;
}

void try_dispatch();

void fire_due() {
    if (M.firing) return;  // an event's own poll points fire nothing
    M.firing = true;
    while (!M.events.empty() && M.events.begin()->first.first <= M.now) {
        auto it = M.events.begin();
        uint64_t t = it->first.first;
        std::function<void()> fn = std::move(it->second);
        M.event_time.erase(it->first.second);
        M.events.erase(it);
        M.idle = 0;
        fn();
        // Events that were due at different times (the host stalled, or a
        // skip jumped) get the interrupts between them that the hardware
        // would have given, so a UART is read before its next character.
        bool later_one_due = !M.events.empty() && M.events.begin()->first.first > t &&
                             M.events.begin()->first.first <= M.now;
        if (later_one_due && M.dispatch_ready) try_dispatch();
    }
    if (M.now >= M.next_outside_check) {
        M.next_outside_check = M.outside ? M.now + OUTSIDE_CHECK_NS : NEVER;
        look_outside(0);
    }
    recompute_due();
    M.firing = false;
}

void try_dispatch() {
    while (cpu_if) {
        int irq = pic_serviceable();
        if (irq < 0) break;
        pic_acknowledge(irq);
        M.idle = 0;
        run_handler(vector_table[irq + 8]);
    }
}

void slow_path() {
    fire_due();
    if (M.dispatch_ready) try_dispatch();
}

void idle_path() {
    M.idle = 0;
    const bool real = M.config.clock == ClockMode::Real;
    uint64_t target = M.next_due < M.horizon ? M.next_due : M.horizon;
    uint64_t limit = M.now + MAX_SKIP_NS;
    uint64_t wall = real ? real_elapsed() : NEVER;
    if (wall < limit) limit = wall;
    if (target <= limit) {
        if (target > M.now) M.now = target;
        slow_path();
        return;
    }
    if (limit > M.now) M.now = limit;
    if (!real || M.now < wall) {
        slow_path();
        return;
    }
    // Level with the wall clock and nothing due yet: sleep until the next
    // event, waking early for outside input, and go no further than the
    // first event due then (outside input may have brought one).
    uint64_t e = M.events.empty() ? NEVER : M.events.begin()->first.first;
    uint64_t until = e < M.horizon ? e : M.horizon;
    uint64_t wait = until == NEVER ? MAX_SLEEP_NS : until - M.now;
    if (wait > MAX_SLEEP_NS) wait = MAX_SLEEP_NS;
    if (wait < MIN_SLEEP_NS) wait = MIN_SLEEP_NS;
    trace_flush();
    look_outside((int)wait);
    e = M.events.empty() ? NEVER : M.events.begin()->first.first;
    until = e < M.horizon ? e : M.horizon;
    uint64_t woke = real_elapsed();
    if (woke > until) woke = until;
    if (woke > M.now) M.now = woke;
    if (M.outside) M.next_outside_check = M.now + OUTSIDE_CHECK_NS;
    recompute_due();
    slow_path();
}

// Real time: a poll point costs what it costs in virtual time, but the
// clock never runs ahead of the wall clock; when the host took longer, the
// clock is behind and catches up at this pace and by skips.
void advance_real() {
    uint64_t wall = real_elapsed();
    if (wall <= M.now) return;
    uint64_t step = M.now + M.config.poll_cost_ns;
    M.now = step < wall ? step : wall;
}

} // namespace

void cpu_set_if(bool on) {
    cpu_if = on;
    dispatch_state_changed();
}

int handler_depth() { return M.depth; }

void note_activity() { M.idle = 0; }

void dispatch_state_changed() {
    M.dispatch_ready = cpu_if && pic_serviceable() >= 0;
}

void run_handler(InterruptHandler handler) {
    bool saved = cpu_if;
    cpu_set_if(false);
    ++M.depth;
    if (handler) handler();
    --M.depth;
    cpu_set_if(saved);
}

void machine_reset(const MachineConfig& config) {
    M.config = config;
    M.now = 0;
    M.next_outside_check = NEVER;
    M.horizon = NEVER;
    M.idle = 0;
    M.firing = false;
    M.depth = 0;
    M.events.clear();
    M.event_time.clear();
    M.next_id = 1;
    M.rng = config.seed;
    M.slots.clear();
    std::fill(M.port_slot.begin(), M.port_slot.end(), -1);
    M.outside = nullptr;
    clock_gettime(CLOCK_MONOTONIC, &M.real_base);
    recompute_due();
    cpu_if = true;
    std::fill(std::begin(vector_writes), std::end(vector_writes), 0u);
    pic_reset();
    bios_reset();
    timer_reset();
    keyboard_reset();
    console_reset();
    screen_reset();
    dispatch_state_changed();
}

const MachineConfig& machine_config() { return M.config; }

uint64_t now_ns() { return M.now; }

uint64_t host_now_ns() {
    if (M.config.clock == ClockMode::Virtual) return M.now;
    uint64_t wall = real_elapsed();
    return wall > M.now ? wall : M.now;
}

void poll_point() {
    if (M.config.clock == ClockMode::Virtual) M.now += M.config.poll_cost_ns;
    else advance_real();
    if (M.now >= M.next_due || M.dispatch_ready) { slow_path(); return; }
    if (++M.idle >= IDLE_POLLS) idle_path();
}

uint64_t schedule_at(uint64_t t_ns, std::function<void()> fn) {
    uint64_t id = M.next_id++;
    M.events.emplace(std::make_pair(t_ns, id), std::move(fn));
    M.event_time[id] = t_ns;
    if (t_ns < M.next_due) M.next_due = t_ns;
    return id;
}

void cancel_event(uint64_t id) {
    auto it = M.event_time.find(id);
    if (it == M.event_time.end()) return;
    M.events.erase(std::make_pair(it->second, id));
    M.event_time.erase(it);
    recompute_due();
}

uint64_t jitter_ns(uint64_t max_ns) {
    if (M.config.seed == 0 || max_ns == 0) return 0;
    // splitmix64: cheap and good enough to spread event times.
    uint64_t z = (M.rng += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return max_ns == NEVER ? z : z % (max_ns + 1);
}

bool run_until(const std::function<bool()>& done, uint64_t duration_ns) {
    uint64_t start = M.now;
    uint64_t saved_horizon = M.horizon;
    uint64_t end = duration_ns > NEVER - start ? NEVER : start + duration_ns;
    if (end < M.horizon) M.horizon = end;
    bool ok = false;
    for (;;) {
        if (done()) { ok = true; break; }
        if (M.now >= end) break;
        poll_point();
    }
    M.horizon = saved_horizon;
    return ok;
}

void map_ports(uint16_t first, uint16_t count, PortRead read, PortWrite write) {
    int32_t slot = (int32_t)M.slots.size();
    M.slots.push_back(PortSlot{std::move(read), std::move(write)});
    for (uint32_t p = first; p < (uint32_t)first + count && p < 65536; ++p) M.port_slot[p] = slot;
}

void unmap_ports(uint16_t first, uint16_t count) {
    for (uint32_t p = first; p < (uint32_t)first + count && p < 65536; ++p) M.port_slot[p] = -1;
}

uint8_t machine_port_read(uint16_t port) {
    int32_t s = M.port_slot[port];
    if (s < 0 || !M.slots[s].read) return 0xFF;
    return M.slots[s].read(port);
}

void machine_port_write(uint16_t port, uint8_t value) {
    M.idle = 0;
    int32_t s = M.port_slot[port];
    if (s < 0 || !M.slots[s].write) return;
    M.slots[s].write(port, value);
}

void set_outside_wait(OutsideWait wait) {
    M.outside = wait;
    if (!wait) M.next_outside_check = NEVER;
    else if (M.next_outside_check == NEVER) M.next_outside_check = M.now;
    recompute_due();
}

OutsideWait outside_wait() { return M.outside; }

bool cpu_interrupts_enabled() { return cpu_if; }

} // namespace sim
