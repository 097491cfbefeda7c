// Clock, event queue, CPU interrupt flag and dispatch, port map.
#include "platform/sim/machine.h"
#include "platform/sim/bios.h"
#include "platform/sim/console_sim.h"
#include "platform/sim/keyboard.h"
#include "platform/sim/pic.h"
#include "platform/sim/timer.h"
#include "platform/sim/screen.h"
#include "platform/sim/line_trace.h"
#include "line/clock.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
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
constexpr uint64_t OUTSIDE_CHECK_NS = 1000000; // outside input looked at every 1 ms
// A skip never goes further than this: a foreground that is working rather
// than spinning (many shared accesses, no port writes) is slowed at most
// to this per IDLE_POLLS poll points instead of losing whole tick periods.
constexpr uint64_t MAX_SKIP_NS = 1000000;
constexpr uint64_t MAX_SLEEP_NS = 10000000; // real time: never sleep past 10 ms
// Real time: a sleep shorter than this costs more in system calls than it
// saves (a wake, with a host line's write, is tens of microseconds of the
// host's time). Events it oversleeps still fire at their own times, as the
// clock catches up; a host line's device is given more than this ahead.
constexpr uint64_t MIN_SLEEP_NS = 600000;
// Real time, level with the wall clock: the clock is read again only every
// this many poll points (a reading costs more than a poll point); between
// two readings the machine's clock stands at the last one.
constexpr unsigned POLLS_PER_CLOCK_READ = 8;
// Real time: the wall clock moved this much between two readings, so the
// process did not run meanwhile (descheduled, stopped). Outside input is
// looked at before the machine catches up on its own events: an XOFF that
// came meanwhile stops the transmitter before it sends what fell due.
constexpr uint64_t HELD_UP_NS = 200000;
constexpr uint64_t NEVER = UINT64_MAX;

struct PortSlot {
    PortRead read;
    PortWrite write;
};

struct Machine {
    MachineConfig config;
    uint64_t now = 0;
    uint64_t next_due = NEVER; // earliest of next event and next look outside
    uint64_t next_outside_check = NEVER;
    uint64_t horizon = NEVER; // run_until's limit: idle skips stop there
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
    uint64_t real_base_ns = 0;
    uint64_t wall_seen = 0; // real time: the wall clock's last reading
    unsigned polls_unread = 0;
    bool look_first = false; // real time: held up, outside input comes before the events that fell due
    // A stop asked for and not yet acted on (stop_run).
    bool stopping = false;
    bool stopped = false; // ... and one acted on: the run is ending
    int stop_code = 0;
    std::string stop_why;
};

Machine machine;
RunStop run_stop = nullptr; // set by the host, kept over power-on

void recompute_due();

uint64_t real_elapsed() {
    const uint64_t wall = line::monotonic_ns() - machine.real_base_ns;
    if (wall > machine.wall_seen) {
        if (wall - machine.wall_seen >= HELD_UP_NS && machine.outside) {
            machine.look_first = true;
            machine.next_outside_check = machine.now;
            recompute_due();
        }
        machine.wall_seen = wall;
    }
    return wall;
}

void recompute_due() {
    uint64_t e = machine.events.empty() ? NEVER : machine.events.begin()->first.first;
    machine.next_due = e < machine.next_outside_check ? e : machine.next_outside_check;
    // A stop is acted on at the next poll point, whatever is due.
    if (machine.stopping) machine.next_due = 0;
}

void look_outside(int timeout_ns) {
    if (!machine.outside) {
        if (timeout_ns > 0) {
            timespec ts{0, timeout_ns};
            nanosleep(&ts, nullptr);
        }
        return;
    }
    if (machine.outside(timeout_ns > 0 ? (uint64_t)timeout_ns : 0)) machine.idle = 0;
}

void try_dispatch();

void fire_due() {
    if (machine.firing) return; // an event's own poll points fire nothing
    machine.firing = true;
    if (machine.look_first) {
        machine.look_first = false;
        machine.next_outside_check = machine.now + OUTSIDE_CHECK_NS;
        look_outside(0);
    }
    // Once a stop is asked for (here, by what that look read), the run ends
    // before anything else happens: no event, no further look outside.
    while (!machine.stopping && !machine.events.empty() && machine.events.begin()->first.first <= machine.now) {
        auto it = machine.events.begin();
        uint64_t t = it->first.first;
        std::function<void()> fn = std::move(it->second);
        machine.event_time.erase(it->first.second);
        machine.events.erase(it);
        machine.idle = 0;
        fn();
        if (machine.stopping) break;
        // Events that were due at different times (the host stalled, or a
        // skip jumped) get the interrupts between them that the hardware
        // would have given, so a UART is read before its next character.
        bool later_one_due = !machine.events.empty() && machine.events.begin()->first.first > t &&
                             machine.events.begin()->first.first <= machine.now;
        if (later_one_due && machine.dispatch_ready) try_dispatch();
    }
    if (!machine.stopping && machine.now >= machine.next_outside_check) {
        machine.next_outside_check = machine.outside ? machine.now + OUTSIDE_CHECK_NS : NEVER;
        look_outside(0);
    }
    recompute_due();
    machine.firing = false;
}

void try_dispatch() {
    while (cpu_if) {
        int irq = pic_serviceable();
        if (irq < 0) break;
        pic_acknowledge(irq);
        machine.idle = 0;
        run_handler(vector_table[pic_vector(irq)]);
    }
}

void slow_path() {
    act_on_stop();
    fire_due();
    act_on_stop();
    if (machine.dispatch_ready) try_dispatch();
    act_on_stop();
}

void idle_path() {
    machine.idle = 0;
    const bool real = machine.config.clock == ClockMode::Real;
    uint64_t target = machine.next_due < machine.horizon ? machine.next_due : machine.horizon;
    uint64_t limit = machine.now + MAX_SKIP_NS;
    uint64_t wall = real ? real_elapsed() : NEVER;
    if (wall < limit) limit = wall;
    if (target <= limit) {
        if (target > machine.now) machine.now = target;
        slow_path();
        return;
    }
    if (limit > machine.now) machine.now = limit;
    if (!real || machine.now < wall) {
        slow_path();
        return;
    }
    // Level with the wall clock and nothing due yet: sleep until the next
    // event, waking early for outside input, and go no further than the
    // first event due then (outside input may have brought one).
    uint64_t e = machine.events.empty() ? NEVER : machine.events.begin()->first.first;
    uint64_t until = e < machine.horizon ? e : machine.horizon;
    uint64_t wait = until == NEVER ? MAX_SLEEP_NS : until - machine.now;
    if (wait > MAX_SLEEP_NS) wait = MAX_SLEEP_NS;
    if (wait < MIN_SLEEP_NS) wait = MIN_SLEEP_NS;
    line_trace_flush();
    look_outside((int)wait);
    e = machine.events.empty() ? NEVER : machine.events.begin()->first.first;
    until = e < machine.horizon ? e : machine.horizon;
    uint64_t woke = real_elapsed();
    if (woke > until) woke = until;
    if (woke > machine.now) machine.now = woke;
    if (machine.outside) machine.next_outside_check = machine.now + OUTSIDE_CHECK_NS;
    machine.look_first = false; // it has just looked, and slept for the jump
    recompute_due();
    slow_path();
}

// Real time: a poll point costs what it costs in virtual time, but the
// clock never runs ahead of the wall clock; when the host took longer, the
// clock is behind and catches up at this pace and by skips. Behind the last
// reading of the wall clock there is no need to read it again.
void advance_real() {
    const uint64_t step = machine.now + machine.config.poll_cost_ns;
    if (step > machine.wall_seen && ++machine.polls_unread >= POLLS_PER_CLOCK_READ) {
        machine.polls_unread = 0;
        real_elapsed();
    }
    const uint64_t wall = machine.wall_seen;
    if (wall <= machine.now) return;
    machine.now = step < wall ? step : wall;
}

} // namespace

void cpu_set_if(bool on) {
    cpu_if = on;
    dispatch_state_changed();
}

void note_activity() { machine.idle = 0; }

void dispatch_state_changed() { machine.dispatch_ready = cpu_if && pic_serviceable() >= 0; }

void run_handler(InterruptHandler handler) {
    bool saved = cpu_if;
    cpu_set_if(false);
    ++machine.depth;
    if (handler) handler();
    --machine.depth;
    cpu_set_if(saved);
}

void machine_reset(const MachineConfig& config) {
    machine.config = config;
    machine.now = 0;
    machine.next_outside_check = NEVER;
    machine.horizon = NEVER;
    machine.idle = 0;
    machine.firing = false;
    machine.depth = 0;
    machine.events.clear();
    machine.event_time.clear();
    machine.next_id = 1;
    machine.rng = config.seed;
    machine.slots.clear();
    std::fill(machine.port_slot.begin(), machine.port_slot.end(), -1);
    machine.outside = nullptr;
    machine.real_base_ns = line::monotonic_ns();
    machine.wall_seen = 0;
    machine.polls_unread = 0;
    machine.look_first = false;
    machine.stopping = false;
    machine.stopped = false;
    machine.stop_why.clear();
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

const MachineConfig& machine_config() { return machine.config; }

MachineTime now() { return MachineTime(machine.now); }

uint64_t now_ns() { return machine.now; }

HostTime host_now() {
    if (machine.config.clock == ClockMode::Virtual) return HostTime(machine.now);
    uint64_t wall = real_elapsed();
    return HostTime(wall > machine.now ? wall : machine.now);
}

void poll_point() {
    if (machine.config.clock == ClockMode::Virtual) machine.now += machine.config.poll_cost_ns;
    else advance_real();
    if (machine.now >= machine.next_due || machine.dispatch_ready) {
        slow_path();
        return;
    }
    if (++machine.idle >= IDLE_POLLS) idle_path();
}

uint64_t schedule_at(MachineTime t, std::function<void()> fn) {
    const uint64_t t_ns = t.ns;
    uint64_t id = machine.next_id++;
    machine.events.emplace(std::make_pair(t_ns, id), std::move(fn));
    machine.event_time[id] = t_ns;
    if (t_ns < machine.next_due) machine.next_due = t_ns;
    return id;
}

void cancel_event(uint64_t id) {
    auto it = machine.event_time.find(id);
    if (it == machine.event_time.end()) return;
    machine.events.erase(std::make_pair(it->second, id));
    machine.event_time.erase(it);
    recompute_due();
}

uint64_t jitter_ns(uint64_t max_ns) {
    if (machine.config.seed == 0 || max_ns == 0) return 0;
    // splitmix64: cheap and good enough to spread event times.
    uint64_t z = (machine.rng += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return max_ns == NEVER ? z : z % (max_ns + 1);
}

bool run_until(const std::function<bool()>& done, uint64_t duration_ns) {
    uint64_t start = machine.now;
    uint64_t saved_horizon = machine.horizon;
    uint64_t end = duration_ns > NEVER - start ? NEVER : start + duration_ns;
    if (end < machine.horizon) machine.horizon = end;
    bool ok = false;
    for (;;) {
        if (done()) {
            ok = true;
            break;
        }
        if (machine.now >= end) break;
        poll_point();
    }
    machine.horizon = saved_horizon;
    return ok;
}

void map_ports(uint16_t first, uint16_t count, PortRead read, PortWrite write) {
    int32_t slot = (int32_t)machine.slots.size();
    machine.slots.push_back(PortSlot{std::move(read), std::move(write)});
    for (uint32_t p = first; p < (uint32_t)first + count && p < 65536; ++p) machine.port_slot[p] = slot;
}

void unmap_ports(uint16_t first, uint16_t count) {
    for (uint32_t p = first; p < (uint32_t)first + count && p < 65536; ++p) machine.port_slot[p] = -1;
}

uint8_t machine_port_read(uint16_t port) {
    int32_t s = machine.port_slot[port];
    if (s < 0 || !machine.slots[s].read) return 0xFF;
    return machine.slots[s].read(port);
}

void machine_port_write(uint16_t port, uint8_t value) {
    machine.idle = 0;
    int32_t s = machine.port_slot[port];
    if (s < 0 || !machine.slots[s].write) return;
    machine.slots[s].write(port, value);
}

void set_outside_wait(OutsideWait wait) {
    machine.outside = wait;
    if (!wait) machine.next_outside_check = NEVER;
    else if (machine.next_outside_check == NEVER) machine.next_outside_check = machine.now;
    recompute_due();
}

OutsideWait outside_wait() { return machine.outside; }

void set_run_stop(RunStop stop) { run_stop = stop; }

void stop_run(int exit_code, const std::string& why) {
    if (machine.stopping || machine.stopped) return;
    machine.stopping = true;
    machine.stop_code = exit_code;
    machine.stop_why = why;
    machine.next_due = 0;
}

void act_on_stop() {
    if (!machine.stopping) return;
    machine.stopping = false; // what the stop does may reach a poll point again
    machine.stopped = true;
    recompute_due();
    const int code = machine.stop_code;
    const std::string why = machine.stop_why;
    if (run_stop) run_stop(code, why);
    std::exit(code);
}

bool cpu_interrupts_enabled() { return cpu_if; }

} // namespace sim
