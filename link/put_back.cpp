// The handlers and the UART the program installed, put back when DOS ends
// the program while they are in place (a critical error that DOS turns into
// Abort, whatever the handler answered): the vectors would otherwise point
// into memory DOS gives to the next program, and the keyboard stay locked.
#include "link/put_back.h"

#include "link/keyboard_lock.h"
#include "link/link.h"

void put_back_installed(void) {
    if (serial_link.open == 1) link_close();
    if (keyboard_locked == 1) keyboard_unlock();
}
