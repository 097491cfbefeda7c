// The image area: the one block of memory that holds every image byte,
// which only the machine can read.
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
