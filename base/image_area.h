// The image area: the one block of memory that holds every image byte,
// which only the machine can read, and the table of the images' chunks in it.
#pragma once
#include <stdint.h>

// A chunk lies at a paragraph of the image area, the one block of memory
// that holds every image byte; its bytes are read there at offsets 0 to
// length - 1. On a real-mode PC the area lies outside the program's data
// segment, so only the machine can read it: image_byte.
struct ImageChunk {
    uint16_t start; // paragraph number, counted from the image area's first
    uint16_t length;
};

// Provided by the build from images/ (or by a test build's own images).
extern const uint8_t image_area[];

// The byte at `offset` of the chunk, read by the machine.
uint8_t image_byte(const ImageChunk& chunk, uint16_t offset);

enum : uint16_t { MODEM_CODE_CHUNK_MAX = 16 };

// Where the images lie in the area: the loader, one chunk, and the modem
// code, a table of chunks sent in order.
struct ImageStore {
    ImageChunk loader;
    const ImageChunk* modem_code; // table walked in order
    uint16_t modem_code_chunks;
};

// Provided by the build from images/ (or by a test build's own images).
extern const ImageStore image_store;
