// Comparing the flash with an image: every byte of the image where it
// belongs, and every other byte still erased.
#include "modem/program/flash_check.h"

#include <cstdio>

#include "modem/standin.h"

namespace modem {

namespace {} // namespace

// Walks the image first, then the flash, so a mismatch inside the image counts as wrong and never
// also as outside. With an image of two bytes, one differing and one past the flash's end, wrong
// is 2.
FlashDifference compare_flash(const std::vector<uint8_t>& flash, const ImageBytes& want) {
    FlashDifference d;
    for (const auto& [addr, byte] : want) {
        if (addr >= flash.size() || flash[addr] != byte) {
            // The map iterates in ascending address order, so the first mismatch is the lowest;
            // this test must precede the increment.
            if (!d.wrong) d.first_wrong = addr;
            ++d.wrong;
        }
    }
    // A byte outside the image that was written with the erased value looks untouched and is not
    // counted.
    for (size_t addr = 0; addr < flash.size(); ++addr)
        if (flash[addr] != FLASH_ERASED && !want.count((uint32_t)addr)) ++d.outside;
    return d;
}

bool verify_flash(const std::string paths[2], const ImageBytes images[2], const Journal& j, std::string& why) {
    for (int p = 0; p < 2; ++p) {
        if (paths[p].empty()) continue;
        if (!j.has_flash[p]) {
            why = std::string("no flash to check after the ") + pass_name(p) + " verdict";
            return false;
        }
        FlashDifference d = compare_flash(j.flash_after[p], images[p]);
        if (d.any()) {
            // Room enough: 0x, at most eight hex digits for 32 bits, and the terminator take 11.
            char at[16];
            std::snprintf(at, sizeof at, "0x%05X", (unsigned)d.first_wrong);
            why = std::string(pass_name(p)) + " flash differs from " + paths[p] + ": " + std::to_string(d.wrong) +
                  " bytes wrong (first at " + at + "), " + std::to_string(d.outside) + " written outside the image";
            return false;
        }
        std::printf("  %s flash equals %s (%zu bytes)\n", pass_name(p), paths[p].c_str(), images[p].size());
    }
    return true;
}

} // namespace modem
