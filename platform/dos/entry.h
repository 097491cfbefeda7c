// The interrupt entry stubs and far thunks of entry.s, and the tables they
// work from.
#pragma once
#include <stdint.h>

#include "base/hardware.h"
#include "base/console.h"

enum : uint16_t { DOS_ENTRY_SLOTS = 4, DOS_FAR_SLOTS = 4 };

extern "C" {
// Entry stub k calls dos_entry_handlers[k] on the private interrupt stack.
extern InterruptHandler dos_entry_handlers[DOS_ENTRY_SLOTS];
// Thunk k pushes the flags and makes a far call to dos_far_vectors[k].
extern uint32_t dos_far_vectors[DOS_FAR_SLOTS];
extern bool dos_far_used[DOS_FAR_SLOTS];
// The Ctrl-Break stub (INT 23h) calls this and lets the program go on
// when it gives nonzero.
extern BreakHandler dos_break_handler;
// Far address the entry stub jumps to once its handler has returned and
// every register is put back; 0: the stub returns from the interrupt.
extern uint32_t dos_chain_far;
// Nonzero on DOS 3.1 and later, where a critical error may be failed.
extern uint8_t dos_can_fail;
// Run by the terminate stub, once, before DOS's own terminate address.
extern InterruptHandler dos_terminate_handler;
// The terminate address the PSP held at start (the parent's).
extern uint32_t dos_parent_terminate;

void dos_entry_0(void);
void dos_entry_1(void);
void dos_entry_2(void);
void dos_entry_3(void);
void dos_far_thunk_0(void);
void dos_far_thunk_1(void);
void dos_far_thunk_2(void);
void dos_far_thunk_3(void);
void dos_break_entry(void);
void dos_critical_entry(void);
void dos_terminate_entry(void);
}

extern void (*const dos_entry_stubs[DOS_ENTRY_SLOTS])(void);
extern void (*const dos_far_thunks[DOS_FAR_SLOTS])(void);
