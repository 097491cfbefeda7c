#pragma once
#include <stdint.h>
#include "base/status.h"

// A status byte from the modem (erase or verdict), taken as a signed value.
// Statuses that only this program gives cannot come from the modem: such a
// byte is an unexpected one.
Status status_from_modem(uint8_t byte);
