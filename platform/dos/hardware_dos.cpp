// The PC hardware services on real DOS: port I/O and the interrupt flag by
// their instructions, vectors in the vector table itself. DOS's own vector
// calls (INT 21h 35h and 25h) turn interrupts back on, which the stretches
// that install and remove handlers cannot allow.
//
// A vector names a far handler; our handlers are near C++ functions. So
// set_vector installs an entry stub (entry.s) that calls the C++ handler,
// and get_vector hands back a far thunk for a vector that names someone
// else's handler: calling the thunk runs that handler as the interrupt
// would (flags pushed, far call), and giving the thunk to set_vector puts
// the far address back.
#include "base/hardware.h"

#include "platform/dos/dos.h"
#include "platform/dos/entry.h"

namespace {

// What a vector holds: segment in the high half, offset in the low half,
// at 0000:4n, read and written in one instruction with interrupts off.
uint32_t read_vector(uint8_t vector) {
    uint32_t held;
    __asm__ __volatile__("pushfw\n\tcli\n\tmovw %w2, %%fs\n\tmovl %%fs:(%1), %0\n\tpopfw"
                         : "=r"(held)
                         : "r"((uint32_t)vector * 4), "r"((uint16_t)0)
                         : "memory");
    return held;
}

void write_vector(uint8_t vector, uint32_t far_address) {
    __asm__ __volatile__("pushfw\n\tcli\n\tmovw %w2, %%fs\n\tmovl %0, %%fs:(%1)\n\tpopfw"
                         :
                         : "r"(far_address), "r"((uint32_t)vector * 4), "r"((uint16_t)0)
                         : "memory");
}

} // namespace

InterruptHandler dos_entry_handlers[DOS_ENTRY_SLOTS];
uint32_t dos_far_vectors[DOS_FAR_SLOTS];
bool dos_far_used[DOS_FAR_SLOTS];
void (*const dos_entry_stubs[DOS_ENTRY_SLOTS])(void) = {dos_entry_0, dos_entry_1, dos_entry_2, dos_entry_3};
void (*const dos_far_thunks[DOS_FAR_SLOTS])(void) = {dos_far_thunk_0, dos_far_thunk_1, dos_far_thunk_2,
                                                     dos_far_thunk_3};

uint8_t port_in(uint16_t port) {
    uint8_t value;
    __asm__ __volatile__("inb %w1, %0" : "=a"(value) : "Nd"(port) : "memory");
    return value;
}

void port_out(uint16_t port, uint8_t value) {
    __asm__ __volatile__("outb %0, %w1" : : "a"(value), "Nd"(port) : "memory");
}

InterruptHandler get_vector(uint8_t vector) {
    uint32_t held = read_vector(vector);
    for (uint16_t k = 0; k < DOS_ENTRY_SLOTS; k++)
        if (dos_entry_handlers[k] && held == far_address_of((const void*)dos_entry_stubs[k])) return dos_entry_handlers[k];
    uint16_t slot = DOS_FAR_SLOTS;
    for (uint16_t k = 0; k < DOS_FAR_SLOTS && slot == DOS_FAR_SLOTS; k++)
        if (dos_far_used[k] && dos_far_vectors[k] == held) slot = k;
    for (uint16_t k = 0; k < DOS_FAR_SLOTS && slot == DOS_FAR_SLOTS; k++)
        if (!dos_far_used[k]) slot = k;
    if (slot == DOS_FAR_SLOTS) return 0; // more foreign vectors than the link ever saves
    dos_far_vectors[slot] = held;
    dos_far_used[slot] = true;
    return dos_far_thunks[slot];
}

void set_vector(uint8_t vector, InterruptHandler handler) {
    for (uint16_t k = 0; k < DOS_FAR_SLOTS; k++) {
        if (dos_far_used[k] && handler == dos_far_thunks[k]) {
            write_vector(vector, dos_far_vectors[k]);
            return;
        }
    }
    uint16_t slot = DOS_ENTRY_SLOTS;
    for (uint16_t k = 0; k < DOS_ENTRY_SLOTS && slot == DOS_ENTRY_SLOTS; k++)
        if (dos_entry_handlers[k] == handler) slot = k;
    for (uint16_t k = 0; k < DOS_ENTRY_SLOTS && slot == DOS_ENTRY_SLOTS; k++)
        if (!dos_entry_handlers[k]) slot = k;
    if (slot == DOS_ENTRY_SLOTS || !handler) return;
    dos_entry_handlers[slot] = handler;
    write_vector(vector, far_address_of((const void*)dos_entry_stubs[slot]));
}

void disable_interrupts(void) { __asm__ __volatile__("cli" ::: "memory"); }

void enable_interrupts(void) { __asm__ __volatile__("sti" ::: "memory"); }

uint16_t save_interrupt_state(void) {
    uint16_t flags;
    __asm__ __volatile__("pushfw\n\tpopw %0" : "=r"(flags) : : "memory");
    return (flags & 0x0200) ? 1 : 0;
}

void restore_interrupt_state(uint16_t state) {
    if (state) enable_interrupts();
    else disable_interrupts();
}

// Someone else's handler runs with the registers and the stack the
// interrupt found: the entry stub jumps to it once ours has returned and
// put everything back, and its IRET ends the interrupt. So a handler calls
// this as its last act. One of our own handlers is simply called.
void call_previous_handler(InterruptHandler handler) {
    for (uint16_t k = 0; k < DOS_FAR_SLOTS; k++) {
        if (dos_far_used[k] && handler == dos_far_thunks[k]) {
            dos_chain_far = dos_far_vectors[k];
            return;
        }
    }
    if (handler) handler();
}

// Real interrupts come between any two instructions: nothing to do here.
void hardware_poll_point(void) {}

enum : uint16_t { BIOS_DATA_SEGMENT = 0x0040 };

uint8_t bios_data_read(uint16_t offset) { return far_read_byte(BIOS_DATA_SEGMENT, offset); }

void bios_data_write(uint16_t offset, uint8_t value) { far_write_byte(BIOS_DATA_SEGMENT, offset, value); }

// DOS jumps to the PSP's terminate address at every end of the program; the
// stub there runs this first (dos_main puts the stub in place).
void set_terminate_handler(InterruptHandler handler) { dos_terminate_handler = handler; }
