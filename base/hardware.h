// PC hardware services: one small interface, one implementation per machine
// (platform/sim for the simulated PC, platform/dos for real DOS).
#pragma once
#include <stdint.h>

typedef void (*InterruptHandler)(void);

uint8_t port_in(uint16_t port);
void port_out(uint16_t port, uint8_t value);

InterruptHandler get_vector(uint8_t vector);
void set_vector(uint8_t vector, InterruptHandler handler);

void disable_interrupts(void);
void enable_interrupts(void);
// Nonzero when interrupts were enabled.
uint16_t save_interrupt_state(void);
void restore_interrupt_state(uint16_t state);

// Runs a saved handler as the interrupt itself would, with the interrupted
// program's registers and stack. A handler calls it as its last act: on
// DOS someone else's handler runs once ours has returned and put every
// register back (the simulated PC calls it here and now).
void call_previous_handler(InterruptHandler handler);

// The BIOS data area (segment 40h), one byte at an offset: the keyboard
// lock-out empties the BIOS's type-ahead buffer and keeps its shift state.
uint8_t bios_data_read(uint16_t offset);
void bios_data_write(uint16_t offset, uint8_t value);

// What the program runs if the system ends it while its handlers are
// installed (DOS's terminate, after a critical error that DOS turned into
// Abort): it puts back what the program put in place. 0: nothing to do.
void set_terminate_handler(InterruptHandler handler);

// A point at which interrupts may come in. On DOS it costs nothing: real
// interrupts come between any two instructions. The simulated PC advances its
// clock and dispatches what is due here.
void hardware_poll_point(void);

// Keeps the compiler from moving ordinary memory accesses across this point,
// so that a ring's byte is stored before its index moves, whatever the poll
// point costs on the machine.
inline void compiler_barrier(void) { __asm__ __volatile__("" ::: "memory"); }

// A variable shared between the foreground and an interrupt handler. Every
// access is whole, in program order with the accesses around it, and every
// access is a point at which an interrupt may come.
template <typename T>
class Shared {
public:
    constexpr Shared() : value_(T()) {}
    constexpr Shared(T v) : value_(v) {}
    operator T() const {
        hardware_poll_point();
        compiler_barrier();
        T v = value_;
        compiler_barrier();
        return v;
    }
    Shared& operator=(T v) {
        hardware_poll_point();
        compiler_barrier();
        value_ = v;
        compiler_barrier();
        return *this;
    }
    Shared& operator=(const Shared& other) {
        T v = other;
        return *this = v;
    }
    // Plain read for a handler, which runs with interrupts off.
    T raw() const { return value_; }

private:
    volatile T value_;
};
