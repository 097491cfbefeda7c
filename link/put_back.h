// What the program has put in place, put back if the system ends it early.
#pragma once

// Closes the link and unlocks the keyboard, whichever is installed.
void put_back_installed(void);
