// The simulated PC keeps the image area in the host's own memory, so a
// paragraph is simply sixteen bytes into the array.
#include "base/image_area.h"

uint8_t image_byte(const ImageChunk& chunk, uint16_t offset) {
    return image_area[(uint32_t)chunk.start * 16u + offset];
}
