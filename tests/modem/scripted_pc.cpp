/*
 * Plays the PC's end of the line in simulated nanoseconds, and builds and decodes the record
 * streams the tests feed to the modem. Sending, waiting and streaming all go through run_to, which
 * advances the modem, gathers its output into sent_ and moves now forward. sent_ only grows, so a
 * mark taken earlier stays a valid index into it. A byte enters sent_ when the modem hands it out,
 * but the PC may act on it only once its arrival time is reached.
 */
#include "scripted_pc.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "line/frame.h"
#include "modem/modem_wire.h"

namespace modemtest {

// A file that can't be opened gives an empty vector, not an error, so callers have to check for
// that.
std::vector<uint8_t> read_file(const char* path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}
std::vector<uint8_t> loader_file() { return read_file(ORV_LOADER_FILE); }
std::vector<uint8_t> modem_code_file() { return read_file(ORV_MODEM_CODE_FILE); }

// Each record is a length byte n, two address bytes, a type, n data bytes and a checksum, 5 + n in
// all. A wrong checksum clears ok but decoding goes on; a truncated record stops it.
Decoded decode_records(const std::vector<uint8_t>& image) {
    Decoded d;
    uint32_t base = 0;
    size_t i = 0;
    bool eof = false;
    while (i < image.size() && !eof) {
        if (i + 5 > image.size()) {
            d.ok = false;
            break;
        }
        const size_t n = image[i];
        if (i + 5 + n > image.size()) {
            d.ok = false;
            break;
        }
        uint8_t sum = 0;
        for (size_t k = 0; k < 5 + n; ++k) sum = uint8_t(sum + image[i + k]);
        if (sum != 0) d.ok = false;
        const uint32_t address = uint32_t(image[i + 1]) << 8 | image[i + 2];
        const uint8_t type = image[i + 3];
        const uint8_t* data = &image[i + 4];
        if (type == 0) {
            // The offset wraps inside its 64 KB segment: with address 0xFFFF the second data byte
            // lands at offset 0 of the same segment. The outer mask keeps the result within 1 MB.
            for (size_t k = 0; k < n; ++k) d.memory[(base + ((address + k) & 0xFFFF)) & 0xFFFFF] = data[k];
            d.data_bytes += n;
        } else if (type == 2) {
            // Data 0x80, 0x00 gives segment 0x8000 and so base 0x80000, which holds until the next
            // record of this type.
            base = (uint32_t(data[0]) << 8 | data[1]) * 16u;
        } else if (type == 1) {
            eof = true;
        }
        ++d.records;
        i += 5 + n;
    }
    // Bytes left over after the end record are as wrong as having no end record.
    if (!eof || i != image.size()) d.ok = false;
    return d;
}

std::vector<uint8_t> record(uint8_t type, uint16_t address, const std::vector<uint8_t>& data, uint8_t checksum_error) {
    std::vector<uint8_t> r(4 + data.size());
    r[0] = uint8_t(data.size());
    r[1] = uint8_t(address >> 8);
    r[2] = uint8_t(address);
    r[3] = type;
    for (size_t i = 0; i < data.size(); ++i) r[4 + i] = data[i];
    uint8_t sum = 0;
    for (uint8_t b : r) sum = uint8_t(sum + b);
    // Makes all the bytes add up to 0 modulo 256: type 1 without data sums to 1, so the checksum
    // is 0xFF. A checksum_error shifts that total by its own value.
    r.push_back(uint8_t(-sum + checksum_error));
    return r;
}

using namespace modem::wire;

std::vector<uint8_t> loader_pass() { return {LOADER_PASS_NUMBER, LOADER_PASS_CODE[0], LOADER_PASS_CODE[1]}; }
std::vector<uint8_t> code_pass() { return {CODE_PASS_NUMBER, CODE_PASS_CODE[0], CODE_PASS_CODE[1]}; }

namespace {

// The modem's ear: turns a character sent at tx_rate into what a receiver set to rx_rate makes of
// it, which is how wrong rates come out garbled.
void sample(uint8_t byte, uint32_t tx_rate, const line::Framing& tx, uint32_t rx_rate,
            std::vector<std::pair<uint8_t, uint64_t>>& out) {
    for (const line::SampledChar& c : line::sample_character(byte, tx_rate, tx, rx_rate, line::Framing{}))
        out.emplace_back(c.byte, c.end_offset_ns);
}

// Nine and a half bit times after the start: the start bit, eight data bits and half the stop bit.
// At 9600 that is 989583 ns.
uint64_t arrival(const modem::SentChar& c) { return c.start_ns + 19ull * 1000000000ull / (2ull * c.rate); }

} // namespace

ScriptedPc::ScriptedPc(const modem::Options& options) : modem(options, sample) {}

void ScriptedPc::collect() {
    modem::SentChar c;
    while (modem.pop_output(c)) sent_.push_back(c);
}

void ScriptedPc::run_to(uint64_t t_ns) {
    modem.advance(t_ns);
    collect();
    // An event may be due at a time already passed, and the clock must not go back for it.
    now = std::max(now, t_ns);
}

// On return now is the start of the last character, not its end; run_to(tx_free_) waits until it
// is off the line.
void ScriptedPc::send(const std::vector<uint8_t>& bytes, uint32_t rate) {
    for (uint8_t b : bytes) {
        const uint64_t start = std::max(now, tx_free_);
        // The modem has to be brought up to this moment first, so that it hears the character in
        // its current state.
        run_to(start);
        modem.line_in(b, rate, line::Framing{}, start);
        tx_free_ = start + 10ull * 1000000000ull / rate;
    }
}

std::vector<Arrived> ScriptedPc::arrived() const { return arrived_since(0); }

std::vector<Arrived> ScriptedPc::arrived_since(size_t mark) const {
    std::vector<Arrived> v;
    for (size_t i = mark; i < sent_.size(); ++i) v.push_back(Arrived{arrival(sent_[i]), sent_[i].byte, sent_[i].rate});
    return v;
}

std::vector<uint8_t> ScriptedPc::bytes_since(size_t mark) const {
    std::vector<uint8_t> v;
    for (size_t i = mark; i < sent_.size(); ++i) v.push_back(sent_[i].byte);
    return v;
}

// Counts only bytes gathered after the call. When the limit cuts the wait short, now stays at the
// last event run instead of moving to the limit.
std::vector<Arrived> ScriptedPc::await(size_t n, uint64_t limit_ns) {
    const size_t m = mark();
    const uint64_t end = now + limit_ns;
    while (sent_.size() < m + n) {
        const uint64_t due = modem.next_due_ns();
        if (due > end) break;
        run_to(due);
    }
    // Until the last of them has arrived at the PC.
    if (sent_.size() > m) run_to(std::max(now, arrival(sent_[std::min(sent_.size(), m + n) - 1])));
    std::vector<Arrived> v = arrived_since(m);
    if (v.size() > n) v.resize(n);
    return v;
}

std::vector<Arrived> ScriptedPc::handshake(uint32_t rate, const std::vector<uint8_t>& pass_bytes) {
    const size_t m = mark();
    send(std::vector<uint8_t>(ENTRY_SEQUENCE, ENTRY_SEQUENCE + 10), rate);
    run_to(tx_free_);
    std::vector<Arrived> ready = await(1, 180 * TICK_NS);
    // Skips junk sent ahead of the ready byte. If none comes, the wait runs out and the sync byte
    // is sent all the same.
    while (!ready.empty() && ready.back().byte != READY && ready.back().byte != READY_ALT1 &&
           ready.back().byte != READY_ALT2)
        ready = await(1, 180 * TICK_NS);
    send({SYNC}, SYNC_RATE);
    run_to(tx_free_ + 2 * TICK_NS);                      // the drain, at its longest
    std::vector<Arrived> rest = await(5, 180 * TICK_NS); // echo and identity
    if (!pass_bytes.empty()) send(pass_bytes, rate);
    return arrived_since(m);
}

StreamEnd ScriptedPc::stream(const std::vector<uint8_t>& image, uint32_t rate, bool obey_flow, size_t stop_after) {
    StreamEnd r;
    flow_seen_ = mark();
    // Handles only bytes that have arrived by the given time, so a character can still go out
    // while an XOFF is on its way.
    auto look = [&](uint64_t until) -> bool { // false: a modem byte ended the stream
        for (; flow_seen_ < sent_.size() && arrival(sent_[flow_seen_]) <= until; ++flow_seen_) {
            const uint8_t b = sent_[flow_seen_].byte;
            if (b == XOFF) paused_ = obey_flow;
            else if (b == XON) paused_ = false;
            else {
                r.modem_byte = b;
                return false;
            }
        }
        return true;
    };
    for (size_t i = 0; i < image.size() && i < stop_after; ++i) {
        uint64_t start = std::max(now, tx_free_);
        run_to(start);
        if (!look(start)) return r;
        while (paused_) {
            uint64_t next = modem.next_due_ns();
            // A flow byte already sent but not yet arrived may come before the modem's next event.
            if (flow_seen_ < sent_.size()) next = std::min(next, arrival(sent_[flow_seen_]));
            // No event is due and no byte is under way, so no XON can end the pause.
            if (next == std::numeric_limits<uint64_t>::max()) {
                r.stuck = true;
                return r;
            }
            run_to(std::max(now, next));
            if (!look(now)) return r;
            start = now;
        }
        modem.line_in(image[i], rate, line::Framing{}, start);
        tx_free_ = start + 10ull * 1000000000ull / rate;
        ++r.sent;
    }
    // Lets the last character finish, so that a modem byte arriving during it is still reported.
    run_to(tx_free_);
    look(now);
    return r;
}

} // namespace modemtest
