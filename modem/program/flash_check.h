// The stand-in's flash after a pass's verdict against the image file it
// should hold (--verify-loader, --verify-code).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "modem/program/image.h"
#include "modem/standin.h"

namespace modem {

struct FlashDifference {
    size_t wrong = 0;         // image bytes the flash does not hold
    uint32_t first_wrong = 0; // the lowest such address
    size_t outside = 0;       // bytes written where the image has none
    bool any() const { return wrong || outside; }
};

FlashDifference compare_flash(const std::vector<uint8_t>& flash, const ImageBytes& want);

// Each pass that has an image file (paths[p] not empty): the flash after its
// verdict must hold it and nothing else. Prints a line for each that does;
// false with the reason at the first that does not.
bool verify_flash(const std::string paths[2], const ImageBytes images[2], const Journal& j, std::string& why);

} // namespace modem
