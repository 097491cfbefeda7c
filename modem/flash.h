// The modem's 1 MB flash: erased bytes read 0xFF, programming can only
// clear bits, and only an erase sets them again.
#pragma once
#include <cstdint>
#include <vector>

namespace modem {

constexpr uint32_t FLASH_SIZE = 1u << 20;
constexpr uint8_t FLASH_ERASED = 0xFF;

class Flash {
public:
    Flash() : mem_(FLASH_SIZE, FLASH_ERASED) {}
    void erase();
    // False (nothing changed) when the address lies outside the flash or
    // the value needs a bit set that is already cleared.
    bool program(uint32_t linear, uint8_t value);
    uint8_t at(uint32_t linear) const { return mem_[linear]; }
    const std::vector<uint8_t>& bytes() const { return mem_; }
    uint32_t programmed() const { return programmed_; } // since the last erase
private:
    std::vector<uint8_t> mem_;
    uint32_t programmed_ = 0;
};

} // namespace modem
