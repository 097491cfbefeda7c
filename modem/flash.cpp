/*
 * Models flash cells in memory, counting accepted writes until the next erase.
 */
#include "modem/flash.h"

#include <algorithm>

namespace modem {

void Flash::erase() {
    std::fill(mem_.begin(), mem_.end(), FLASH_ERASED);
    programmed_ = 0;
}

bool Flash::program(uint32_t linear, uint8_t value) {
    if (linear >= FLASH_SIZE) return false;
    uint8_t& cell = mem_[linear];
    // With 0xF0 in the cell, 0x30 passes but 0x0F fails.
    if ((cell & value) != value) return false;
    cell = value;
    ++programmed_;
    return true;
}

} // namespace modem
