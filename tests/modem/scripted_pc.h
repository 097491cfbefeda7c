// A scripted PC side for the modem stand-in: sends characters at chosen
// rates, streams images obeying XON/XOFF as the PC's link does, and keeps
// every character the modem sent with the time it reaches the PC. Plus the
// image files and a small decoder of record streams of its own.
#pragma once
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "modem/standin.h"

namespace modemtest {

constexpr uint64_t MS = 1000000ull;
constexpr uint64_t TICK_NS = 54925494ull; // one BIOS timer tick

std::vector<uint8_t> read_file(const char* path);
std::vector<uint8_t> loader_file();
std::vector<uint8_t> modem_code_file();

// Decodes a record stream into a 1 MB memory image (erased: 0xFF).
struct Decoded {
    std::vector<uint8_t> memory = std::vector<uint8_t>(1u << 20, 0xFF);
    size_t records = 0;
    size_t data_bytes = 0;
    bool ok = true; // every checksum right, end-of-file record last
};
Decoded decode_records(const std::vector<uint8_t>& image);

// A record with a right checksum (plus checksum_error).
std::vector<uint8_t> record(uint8_t type, uint16_t address, const std::vector<uint8_t>& data,
                            uint8_t checksum_error = 0);

struct Arrived {
    uint64_t at_ns; // the PC's receiver has it (middle of the stop bit)
    uint8_t byte;
    uint32_t rate;
};

struct StreamEnd {
    size_t sent = 0;     // image bytes put on the line
    int modem_byte = -1; // the byte (not XON/XOFF) that ended the stream, -1 none
    bool stuck = false;  // held by XOFF with nothing more to come
};

class ScriptedPc {
public:
    explicit ScriptedPc(const modem::Options& options = {});

    modem::Standin modem;
    uint64_t now = 0;

    void run_to(uint64_t t_ns);
    void wait(uint64_t ns) { run_to(now + ns); }
    // Characters back to back from now on, at rate (8N1).
    void send(const std::vector<uint8_t>& bytes, uint32_t rate);
    uint64_t tx_free() const { return tx_free_; }

    // Everything the modem sent so far, in order, and what arrived since mark.
    std::vector<Arrived> arrived() const;
    std::vector<Arrived> arrived_since(size_t mark) const;
    size_t mark() const { return sent_.size(); }
    std::vector<uint8_t> bytes_since(size_t mark) const;

    // The handshake as the program makes it, at the operator rate: entry,
    // sync at 19,200 after the ready answer, a two-tick drain, the identity,
    // then the pass number and code (or nothing if pass_bytes is empty).
    // Gives the modem's bytes from the ready answer to the identity.
    std::vector<Arrived> handshake(uint32_t rate, const std::vector<uint8_t>& pass_bytes);
    // Waits until the modem has sent n more bytes or limit passes.
    std::vector<Arrived> await(size_t n, uint64_t limit_ns);
    // Sends image bytes back to back at rate, pausing on XOFF until XON
    // (when obey_flow), ending when the modem sends any other byte.
    StreamEnd stream(const std::vector<uint8_t>& image, uint32_t rate, bool obey_flow = true,
                     size_t stop_after = std::numeric_limits<size_t>::max());

private:
    void collect();
    std::vector<modem::SentChar> sent_;
    uint64_t tx_free_ = 0;
    size_t flow_seen_ = 0;
    bool paused_ = false;
};

// The program's handshake bytes of the two passes.
std::vector<uint8_t> loader_pass();
std::vector<uint8_t> code_pass();

} // namespace modemtest
