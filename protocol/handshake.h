#pragma once
#include <stdint.h>
#include "base/status.h"

extern const int16_t supported_platforms[5];
extern const int16_t supported_countries[1];
extern bool platform_accepted;
extern bool country_accepted;

// pass_index of the two passes: it chooses the pass code.
enum : int16_t { LOADER_PASS_INDEX = 1, CODE_PASS_INDEX = 2 };

// Prints a status as the run's messages do; the handshake calls it, when
// given one, for the modem's first erase status.
typedef void (*StatusReport)(Status status);

// The handshake, then the modem's two erase status bytes: ST_ERASED when
// the flash is erased and the pass can go on, else what stopped it. The
// sync exchange changes the bit rate and comes back to operator_divisor.
Status find_modem(int16_t pass_number, int16_t pass_index, uint8_t operator_divisor, StatusReport report_erase_start);
Status modem_handshake(int16_t pass_number, int16_t pass_index, uint8_t operator_divisor);

void handshake_load_state(void);
