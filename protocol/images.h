// The embedded images and the validation CRC.
#pragma once
#include <stdint.h>

#include "base/image_area.h"

enum : uint16_t { MODEM_CODE_CHUNK_MAX = 16 };

struct ImageStore {
    ImageChunk loader;
    const ImageChunk* modem_code; // table walked in order
    uint16_t modem_code_chunks;
};

// Provided by the build from images/ (or by a test build's own images).
extern const ImageStore image_store;
extern const uint16_t expected_image_crc;

extern uint16_t crc_register;

void crc16_update(uint8_t byte);
uint16_t validate_image(void);

void images_load_state(void);
