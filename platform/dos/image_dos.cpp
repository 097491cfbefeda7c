// The image area lies outside the program's segment, at the start of the
// load module; a chunk is read at the area's segment plus its paragraph.
#include "base/image_area.h"

#include "platform/dos/dos.h"

uint8_t image_byte(const ImageChunk& chunk, uint16_t offset) {
    return far_read_byte((uint16_t)(dos_image_segment + chunk.start), offset);
}
