#pragma once
#include <stdint.h>
#include "base/status.h"
#include "protocol/images.h"

// The image to stream: the loader is a table of one chunk.
uint16_t stream_image(const ImageChunk* chunks, uint16_t chunk_count, bool show_marks);
// The two transfer phases: ST_DOWNLOAD_OK when the modem's verdict was
// success, else what ended the transfer or the verdict itself.
Status send_loader(bool verbose);
// A fixed wait while the modem restarts; it cannot fail.
void wait_for_reset(void);
Status send_modem_code(bool verbose);
