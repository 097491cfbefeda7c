#include "tests/protocol/download_run.h"

#include "modem/flash.h"
#include "modem/options.h"
#include "protocol/images.h"

namespace prottest {

Download download(const std::vector<std::string>& args, const std::string& modem_options, const std::string& cwd,
                  uint32_t poll_cost_ns) {
    Download d;
    modem::Options options;
    // Bad options end here with modem still null, so callers must test it before using journal().
    if (!modem::parse_options(modem_options, options, d.modem_error)) {
        return d;
    }
    orvtest::RunSetup setup;
    setup.args = args;
    setup.cwd = cwd;
    setup.poll_cost_ns = poll_cost_ns;
    setup.com = {{2, modem_options.empty() ? std::string("modem") : "modem:" + modem_options}};
    d.result = orvtest::run_orv(setup);
    d.modem = d.result.standins[2];
    if (!d.modem) {
        d.modem_error = "the run made no stand-in";
    }
    return d;
}

DecodedImage decode_image(const ImageChunk* chunks, uint16_t chunk_count) {
    std::vector<uint8_t> stream;
    for (uint16_t c = 0; c < chunk_count; c++) {
        for (uint16_t i = 0; i < chunks[c].length; i++) stream.push_back(image_byte(chunks[c], i));
    }
    DecodedImage d;
    d.flash.assign(modem::FLASH_SIZE, 0xFF);
    uint32_t base = 0;
    size_t at = 0;
    // A record is count, two address bytes (high first), type, data and one more byte, which is
    // skipped unchecked: 16 data bytes take 21.
    while (at + 5 <= stream.size()) {
        uint8_t count = stream[at];
        uint16_t address = (uint16_t)(stream[at + 1] << 8 | stream[at + 2]);
        uint8_t type = stream[at + 3];
        const uint8_t* data = &stream[at + 4];
        d.records++;
        if (type == 0x00) {
            for (uint8_t i = 0; i < count; i++) {
                // The cast wraps the offset within 64 KB before the base is added: address 0xFFFF
                // with i = 1 lands at base + 0.
                d.flash[(base + (uint16_t)(address + i)) % modem::FLASH_SIZE] = data[i];
            }
            d.data_bytes += count;
        } else if (type == 0x02 && count == 2) {
            // The base is a paragraph number: bytes 0x80 0x00 give 0x8000 * 16 = 0x80000, kept
            // until the next such record.
            base = (uint32_t)(data[0] << 8 | data[1]) * 16;
        } else if (type == 0x01) {
            break;
        }
        at += 5u + count;
    }
    return d;
}

DecodedImage decoded_loader() { return decode_image(&image_store.loader, 1); }

std::vector<uint8_t> decoded_modem_code() {
    return decode_image(image_store.modem_code, image_store.modem_code_chunks).flash;
}

} // namespace prottest
