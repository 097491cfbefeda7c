// Calls into DOS and the BIOS for the platform's own files. The program
// runs in one 64 KB segment (code, data and stack; CS = DS = ES = SS), so a
// near pointer's low 16 bits are its offset in that segment.
#pragma once
#include <stdint.h>

struct DosRegs {
    uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0;
    bool carry = false; // set by DOS on a failed call
};

// INT 21h with the registers given; DS and ES are the program's segment.
inline void dos_call(DosRegs& r) {
    bool carry;
    __asm__ __volatile__("int $0x21"
                         : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "+S"(r.si), "+D"(r.di), "=@ccc"(carry)
                         :
                         : "memory");
    r.carry = carry;
}

// INT 10h, the BIOS video services. Some BIOSes lose BP and SI/DI here.
inline void bios_video(DosRegs& r) {
    __asm__ __volatile__("pushl %%ebp\n\tint $0x10\n\tpopl %%ebp"
                         : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "+S"(r.si), "+D"(r.di)
                         :
                         : "cc", "memory");
}

inline uint16_t near_offset(const void* p) { return (uint16_t)(uintptr_t)p; }

inline uint16_t code_segment() {
    uint16_t cs;
    __asm__("movw %%cs, %0" : "=r"(cs));
    return cs;
}

// The far address of a routine of ours, as a vector or the PSP holds it.
inline uint32_t far_address_of(const void* routine) { return (uint32_t)code_segment() << 16 | near_offset(routine); }

// One byte at segment:offset, read through FS so that DS stays the program's.
inline uint8_t far_read_byte(uint16_t segment, uint16_t offset) {
    uint8_t value;
    __asm__ __volatile__("movw %w1, %%fs\n\tmovb %%fs:(%2), %0"
                         : "=q"(value)
                         : "r"(segment), "r"((uint32_t)offset)
                         : "memory");
    return value;
}

inline void far_write_byte(uint16_t segment, uint16_t offset, uint8_t value) {
    __asm__ __volatile__("movw %w0, %%fs\n\tmovb %2, %%fs:(%1)"
                         :
                         : "r"(segment), "r"((uint32_t)offset), "q"(value)
                         : "memory");
}

// Segment of the program's PSP, and of the image area, which the
// executable's load module begins with. Set by the start-up code.
extern uint16_t dos_psp_segment;
extern uint16_t dos_image_segment;

void console_start(void); // records the text mode found at start-up
