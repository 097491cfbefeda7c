// Whole runs of the program against the modem stand-in on COM2, with the
// stand-in's journal kept once the run is over.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/lines/standin_peer.h"
#include "protocol/images.h"
#include "tests/support/run_orv.h"

namespace prottest {

// Written here, not taken from the machine, so that a machine one off fails.
constexpr uint64_t TICK_NS = 54925494; // one timer tick: 65,536 / 1,193,182 s
inline const std::string OK_MESSAGE = "  Modem reports successful download!\n";
inline const std::string CONFIG_HEADER = "\nWAITING FOR MODEM TO RESET...\nNow running configuration file...\n\n";

struct Download {
    orvtest::RunResult result;
    std::shared_ptr<const modem::Standin> modem; // null when the run never wired it
    std::string modem_error;
    const modem::Journal& journal() const { return modem->journal(); }
};

// A run with these switches against a stand-in with these options, in the
// directory cwd when one is given.
Download download(const std::vector<std::string>& args, const std::string& modem_options, const std::string& cwd = "",
                  uint32_t poll_cost_ns = 1000);

// An image as the flash should hold it: an independent reading of the
// embedded image's records into a 1 MB erased flash, with the records and
// data bytes it holds.
struct DecodedImage {
    std::vector<uint8_t> flash;
    uint32_t records = 0;
    uint32_t data_bytes = 0;
};
DecodedImage decode_image(const ImageChunk* chunks, uint16_t chunk_count);
DecodedImage decoded_loader();
std::vector<uint8_t> decoded_modem_code();

} // namespace prottest
