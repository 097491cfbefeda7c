#pragma once
#include <stdint.h>
#include "run/status.h"

extern const int16_t supported_platforms[5];
extern const int16_t supported_countries[1];
extern bool platform_accepted;
extern bool country_accepted;

// pass_index of the two passes: it chooses the pass code.
enum : int16_t { LOADER_PASS_INDEX = 1, CODE_PASS_INDEX = 2 };

int16_t find_modem(int16_t pass_number, int16_t pass_index);
Status modem_handshake(int16_t pass_number, int16_t pass_index);

void handshake_load_state(void);
