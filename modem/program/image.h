// The image files orv-modem checks the flash against (--verify-loader,
// --verify-code): binary hex records, read with a decoding of their own,
// apart from the stand-in's, so that the two can check each other.
#pragma once
#include <cstdint>
#include <map>
#include <string>

namespace modem {

// The data bytes an image file describes, by linear address.
using ImageBytes = std::map<uint32_t, uint8_t>;

// Reads and decodes the regular file at path. False with the reason, the
// path first: a directory, device, FIFO or socket (which could never end or
// never answer), a file too large for an image, a record with a bad
// checksum, no end-of-file record.
bool read_image_file(const std::string& path, ImageBytes& out, std::string& error);

} // namespace modem
