// The modem stand-in: the modem's side of the download as a state machine
// driven by the characters it hears (with their times and bit rates) and by
// time. It knows nothing of the simulated PC: whatever carries its line
// (a simulated UART, a pty, a socket) hands it characters with line_in(),
// runs it with advance() and takes what it sends with pop_output().
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "modem/flash.h"
#include "modem/hex_record.h"
#include "modem/options.h"
#include "modem/standin_command.h"
#include "modem/standin_handshake.h"
#include "modem/standin_records.h"
#include "line/framing.h"

namespace modem {

// The framing the modem's own UART uses, both ways: 8 data bits, no parity, 1 stop bit.
inline line::Framing modem_framing() { return line::Framing{}; }

struct HeardChar {
    uint64_t t_ns = 0; // the modem's receiver has it
    uint8_t byte = 0;
    uint32_t sent_rate = 0;   // what the sender used
    uint32_t listen_rate = 0; // what the modem listened at (0: auto-bauding)
    bool garbled = false;     // sampled at a rate or framing other than it was sent with
};

struct SentChar {
    uint64_t start_ns = 0; // leading edge of the start bit
    uint8_t byte = 0;
    uint32_t rate = 0;
    int hold = -1; // an XOFF or XON that holds the PC: its hold in the journal
};

// The modem holding the PC: its XOFF's start bit, and its XON's (NEVER_NS
// while it holds).
constexpr uint64_t NEVER_NS = UINT64_MAX;
struct Hold {
    uint64_t xoff_ns = 0;
    uint64_t xon_ns = NEVER_NS;
};

struct PassSeen {
    uint64_t t_ns = 0;
    int pass_index = 0; // what the modem expected: 0 loader pass, 1 code pass
    uint8_t number = 0, code0 = 0, code1 = 0;
    bool refusal = false; // the PC sent its refusal byte instead
    bool accepted = false;
};

struct ModemEvent {
    uint64_t t_ns = 0;
    std::string text;
};

// Everything that happened, for tests to assert on.
struct Journal {
    // Not a vector: a download is some hundred thousand characters, and a
    // vector's growth copies them all at once, milliseconds in which a
    // modem on a real line goes on taking the line's bytes.
    std::deque<HeardChar> heard;
    std::vector<SentChar> sent;
    std::vector<PassSeen> passes;
    std::vector<std::string> config_lines; // without their carriage return
    std::vector<ModemEvent> events;
    uint32_t operator_rate = 0;      // from the last entry sequence
    uint32_t records[2] = {0, 0};    // records accepted per pass
    uint32_t data_bytes[2] = {0, 0}; // data bytes programmed per pass
    uint32_t bad_checksums = 0;
    uint32_t overflows = 0; // bytes lost to a full receive buffer
    uint32_t xoffs = 0, xons = 0;
    std::vector<Hold> holds; // every XOFF that held the PC, in order
    // For each hold: the characters the modem still heard after the XOFF's
    // start bit and up to its XON's. A PC that obeys at once lets through
    // what its transmitter already held.
    std::vector<uint32_t> bytes_after_xoff() const;
    uint32_t peak_buffer = 0;
    int verdicts[2] = {NO_BYTE, NO_BYTE}; // last verdict sent per pass
    bool has_flash[2] = {false, false};
    std::vector<uint8_t> flash_after[2]; // flash when each pass's verdict went out
    bool has_event(const std::string& text) const;
};

enum class Phase : uint8_t {
    Idle,      // listening for the entry sequence (auto-bauding)
    Answering, // entry sequence heard, ready answer going out
    WaitSync,  // listening at 19,200 for the sync byte
    Echoing,   // echo and identity going out
    WaitPass,  // listening for the pass number and pass code
    Erasing,
    Stream,      // records arriving
    Calculating, // end-of-file record in, verdict pending
    Restarting,
    Command, // running the new code: command mode
};

// A byte as the modem's events show it: 0x1F.
std::string byte_text(int v);
// The pass by its index: "loader" (0) or "code" (1).
const char* pass_name(int pass_index);

// What a receiver at rx_rate (8N1) makes of a character sent at tx_rate with
// framing tx: zero or more (byte, offset of the receiver having it from the
// sender's start bit).
using Sampler = std::function<void(uint8_t byte, uint32_t tx_rate, const line::Framing& tx, uint32_t rx_rate,
                                   std::vector<std::pair<uint8_t, uint64_t>>& out)>;

// The modem's own clock and line: what every section of it works with.
using Action = std::function<void()>;
struct ModemCore {
    uint64_t now_ns = 0;
    std::multimap<uint64_t, Action> timers; // a new phase drops them all
    std::deque<HeardChar> pending;          // heard, in time order, not yet acted on
    std::deque<SentChar> outbox;
    uint64_t tx_free_ns = 0; // the modem's transmitter is busy until then
    uint32_t tx_rate = 0;
    uint32_t listen_rate = 0; // 0 while auto-bauding
    uint32_t operator_rate = 0;
    Phase phase = Phase::Idle;
    int pass = 0; // pass the modem expects next: 0 loader, 1 code
};

class Standin {
public:
    // sampler: how the modem hears a character at a rate it is not listening
    // at; without one the carrier is taken to have sampled already (a real
    // line), and characters are heard as they are given.
    explicit Standin(const Options& options, Sampler sampler = nullptr);

    // A character on the line towards the modem: sent at rate with framing,
    // its start bit at start_ns. Characters are given in the order they start.
    void line_in(uint8_t byte, uint32_t rate, const line::Framing& framing, uint64_t start_ns);
    // Runs everything due up to now (heard characters, timers).
    void advance(uint64_t now_ns);
    // When something is next due; UINT64_MAX when nothing is.
    uint64_t next_due_ns() const;
    // Characters the modem sends, in order, each with its start time.
    bool pop_output(SentChar& out);

    uint32_t listen_rate() const { return core.listen_rate; } // 0 while auto-bauding
    Phase phase() const { return core.phase; }
    int expected_pass() const { return core.pass; }
    const Journal& journal() const { return history; }
    const Flash& flash() const { return flash_memory; }
    const Options& options() const { return opt; }

    // What the handshake, the records and command mode do with the line and time.
    void after_ns(uint64_t delay_ns, Action fn);
    void after_ms(uint32_t ms, Action fn) { after_ns(uint64_t(ms) * 1000000ull, std::move(fn)); }
    void send(uint8_t byte); // at tx_rate, after whatever is still going out
    // XOFF and XON that hold the PC, kept in the journal's holds.
    void send_xoff();
    void send_xon();
    // A line that sends later than the modem asked (a program's own
    // loop) says when a hold's XOFF or XON really went out.
    void hold_char_sent(const SentChar& c, uint64_t t_ns);
    void event(const std::string& text);
    void set_phase(Phase p); // drops whatever the old phase had scheduled
    void go_idle(const std::string& why);

    // The modem's state, a record per section.
    Options opt;
    Sampler sampler;
    Journal history;
    Flash flash_memory;
    ModemCore core;
    HandshakeState handshake;
    StreamState stream;
    CommandState command;

private:
    void hear(const HeardChar& c);

    int open_hold_ = -1; // the hold whose XON has not gone out yet
};

} // namespace modem
