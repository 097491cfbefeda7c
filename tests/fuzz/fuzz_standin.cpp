// Arbitrary characters at arbitrary rates, framings and times into the
// modem stand-in, with an option text taken from the input too. Besides
// the sanitizers' checks: what the modem sends keeps to one character at a
// time in time order, and its buffer and flash stay within their bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "modem/options.h"
#include "modem/standin.h"
#include "line/frame.h"
#include "modem/modem_wire.h"

namespace {

constexpr uint32_t RATES[8] = {300, 1200, 2400, 9600, 19200, 38400, 57600, 115200};

void sample(uint8_t byte, uint32_t tx_rate, const line::Framing& tx, uint32_t rx_rate,
            std::vector<std::pair<uint8_t, uint64_t>>& out) {
    for (const line::SampledChar& c : line::sample_character(byte, tx_rate, tx, rx_rate, line::Framing{}))
        out.emplace_back(c.byte, c.end_offset_ns);
}

void check(bool ok) {
    if (!ok) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An option text up to the first newline within the first 80 bytes.
    size_t pos = 0;
    modem::Options options;
    for (size_t i = 0; i < size && i < 80; ++i) {
        if (data[i] != '\n') continue;
        std::string error;
        modem::Options parsed;
        if (modem::parse_options(std::string(reinterpret_cast<const char*>(data), i), parsed, error)) options = parsed;
        pos = i + 1;
        break;
    }
    modem::Standin m(options, sample);
    uint64_t now = 0;
    uint64_t last_end = 0;
    size_t outputs = 0;

    auto drain = [&] {
        modem::SentChar c;
        while (m.pop_output(c)) {
            check(c.rate != 0);
            check(c.start_ns >= last_end); // one character at a time, in order
            last_end = c.start_ns + 10ull * 1000000000ull / c.rate;
            ++outputs;
        }
    };
    auto put = [&](uint8_t b, uint32_t rate, const line::Framing& f) {
        m.line_in(b, rate, f, now);
        now += uint64_t(f.bits_per_char()) * 1000000000ull / rate;
    };

    // Each step: a control byte, then a byte. The control byte picks a rate
    // and framing, a pause, and now and then a whole protocol piece, so that
    // runs reach the stream and command mode as well as noise.
    while (pos + 2 <= size) {
        const uint8_t ctl = data[pos], b = data[pos + 1];
        pos += 2;
        line::Framing f;
        const uint32_t rate = RATES[ctl & 7];
        if (ctl & 0x08) {
            f.data_bits = uint8_t(5 + (b & 3));
            f.parity = uint8_t((b >> 2) % 5);
            f.stop_bits = uint8_t(1 + ((b >> 4) & 1));
        }
        switch (ctl >> 5) {
        case 4:
            for (uint8_t e : modem::wire::ENTRY_SEQUENCE) put(e, rate, f);
            break;
        case 5: put(modem::wire::SYNC, b & 1 ? modem::wire::SYNC_RATE : rate, f); break;
        case 6: {
            const uint8_t* code = b & 1 ? modem::wire::CODE_PASS_CODE : modem::wire::LOADER_PASS_CODE;
            put(b & 1 ? modem::wire::CODE_PASS_NUMBER : modem::wire::LOADER_PASS_NUMBER, rate, f);
            put(code[0], rate, f);
            put(code[1], rate, f);
            break;
        }
        case 7:
            now += uint64_t(b) * 50000000ull; // up to about 13 s of quiet
            break;
        default:
            put(b, rate, f);
            now += uint64_t((ctl >> 4) & 1) * uint64_t(b) * 100000ull;
            break;
        }
        m.advance(now);
        drain();
    }
    // Let everything that is pending run out.
    for (int i = 0; i < 100000 && m.next_due_ns() != UINT64_MAX; ++i) {
        m.advance(m.next_due_ns());
        drain();
    }
    const modem::Journal& j = m.journal();
    check(j.peak_buffer <= m.options().buffer);
    check(m.flash().programmed() <= j.data_bytes[0] + j.data_bytes[1]);
    check(j.sent.size() == outputs || m.options().silent);
    return 0;
}
