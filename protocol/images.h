// The embedded images and the validation CRC.
#pragma once
#include <stdint.h>

#include "base/image_area.h"

// Provided by the build from images/ with the image store (base/image_area.h).
extern const uint16_t expected_image_crc;

extern uint16_t crc_register;

void crc16_update(uint8_t byte);
uint16_t validate_image(void);

void images_load_state(void);
