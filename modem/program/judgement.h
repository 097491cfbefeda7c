// Whether a download went the way the stand-in's options ordered: from the
// options, what the downloader should have ended with, and from the journal,
// whether it did.
#pragma once
#include <cstdint>
#include <string>

#include "modem/options.h"
#include "modem/standin.h"

namespace modem {

// The kinds of end an option text can order, the first that applies on the
// first pass that orders one.
enum class Order : uint8_t {
    WholeDownload,      // nothing goes wrong: verdict 20 after both streams
    HandshakeFails,     // the modem answers the handshake so that the downloader gives up
    EraseFails,         // no erase start byte, or an erase end byte that is no success
    StreamEndsWithByte, // the modem sends a byte in the middle of the stream
    StreamStalls,       // the modem holds the stream with XOFF longer than the downloader waits
    Verdict,            // a verdict other than 20 after the stream
};

struct Judgement {
    Order order = Order::WholeDownload;
    int pass = 1;        // the pass the order concerns: 0 loader, 1 code
    bool met = false;    // the journal shows it happened, and nothing after it
    std::string ordered; // what was ordered, in words: "a whole download"
    std::string seen;    // what the journal shows, in words
};

Judgement judge_download(const Options& o, const Journal& j);

} // namespace modem
