#pragma once
#include <stdint.h>
#include "protocol/images.h"

// The image to stream: the loader is a table of one chunk.
uint16_t stream_image(const ImageChunk* chunks, uint16_t chunk_count, bool show_marks);
int16_t send_loader(void);
// A fixed wait while the modem restarts; it cannot fail.
void wait_for_reset(void);
int16_t send_modem_code(void);
