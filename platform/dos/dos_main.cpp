// From the start-up code to the run: the command tail in the PSP becomes
// the switches, split at blanks, and the run's result the exit code.
#include <stdint.h>

#include "platform/dos/dos.h"
#include "base/program.h"
#include "platform/dos/entry.h"

uint16_t dos_psp_segment;
uint16_t dos_image_segment;

namespace {

enum : uint16_t { TAIL_LENGTH = 0x80, TAIL_TEXT = 0x81, TAIL_SIZE = 128 };

char tail[TAIL_SIZE];
// Every argument is at least one character and one blank: room for all of them.
char* args[TAIL_SIZE / 2];

int split_tail(void) {
    uint8_t length = far_read_byte(dos_psp_segment, TAIL_LENGTH);
    if (length > 126) length = 126;
    for (uint16_t i = 0; i < length; i++) tail[i] = (char)far_read_byte(dos_psp_segment, (uint16_t)(TAIL_TEXT + i));
    tail[length] = '\0';
    int count = 0;
    char* p = tail;
    while (*p) {
        while (*p == ' ' || *p == '\t' || *p == '\r') *p++ = '\0';
        if (!*p) break;
        args[count++] = p;
        while (*p && *p != ' ' && *p != '\t' && *p != '\r') p++;
    }
    return count;
}

enum : uint8_t { CRITICAL_ERROR_VECTOR = 0x24 };

// A drive that fails while hvn.cfg is read, or a redirected output that
// cannot be written, would bring up DOS's "Abort, Retry, Fail?" with the
// keyboard locked: ours answers instead. DOS puts the vector back from the
// PSP when the program ends, as it does INT 23h's.
void take_critical_errors() {
    DosRegs version = {.ax = 0x3000};
    dos_call(version);
    uint8_t major = (uint8_t)version.ax, minor = (uint8_t)(version.ax >> 8);
    dos_can_fail = major > 3 || (major == 3 && minor >= 10);
    DosRegs set = {.ax = (uint16_t)(0x2500 | CRITICAL_ERROR_VECTOR),
                   .dx = near_offset((const void*)dos_critical_entry)};
    dos_call(set);
}

enum : uint16_t { PSP_TERMINATE_ADDRESS = 0x0A };

// DOS ends the program through the PSP's terminate address, whoever asked
// for the end: ours goes first (entry.s), then the parent's.
void take_terminate(void) {
    uint32_t parent = 0;
    for (uint16_t i = 0; i < 4; i++)
        parent |= (uint32_t)far_read_byte(dos_psp_segment, (uint16_t)(PSP_TERMINATE_ADDRESS + i)) << (8 * i);
    dos_parent_terminate = parent;
    uint32_t ours = far_address_of((const void*)dos_terminate_entry);
    for (uint16_t i = 0; i < 4; i++)
        far_write_byte(dos_psp_segment, (uint16_t)(PSP_TERMINATE_ADDRESS + i), (uint8_t)(ours >> (8 * i)));
}

} // namespace

extern "C" uint8_t dos_main(uint16_t psp) {
    dos_psp_segment = psp;
    dos_image_segment = (uint16_t)(psp + 0x10); // the load module follows the PSP
    take_critical_errors();
    take_terminate();
    console_start();
    int count = split_tail();
    return (uint8_t)orv_main(count, args);
}
