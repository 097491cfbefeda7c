// The analyser's parts: one tracker for each phase of a download (the
// handshake, the streams and the configuration lines), each a record of what
// it follows with the functions that take its bytes and that decide, at the
// trace's end, what a wait still open in its phase comes to. The analyser
// (analyser.cpp) hands each byte to the tracker of the phase in hand; what the
// trackers share is the download followed so far (Followed).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "diagnosis/analysis.h"
#include "diagnosis/wire.h"

namespace diagnosis {

class Listener;

// Where the download stands: the phase whose tracker takes the next byte.
enum class Stage { Idle, Handshake, Stream, ResetWait, Config, Failed };

// A byte on the line, from either side.
struct LineByte {
    double t_ms = 0;
    uint8_t sent = 0;          // the byte as it went out
    int at_pc = 0;             // as the PC took it; -1 when it came out garbled and its value is not known
    uint32_t sent_rate = 0;    // the rate it went out at; 0: not known
    uint32_t sampled_rate = 0; // the rate the other side sampled it at; 0: not known
    bool garbled = false;
};

// The rate the PC sent its byte at, or, where that is not known, the one it
// was heard at.
inline uint32_t pc_rate_of(const LineByte& b) { return b.sent_rate ? b.sent_rate : b.sampled_rate; }

// The download as followed so far, which every tracker reads and adds to.
struct Followed {
    Analysis a;
    Listener* listener = nullptr;
    int pass = 0;              // 1 loader, 2 code; 0 before the first entry sequence
    uint32_t pc_rate = 0;      // the PC's rate, where this end can know it
    bool pc_rate_told = false; // the trace says when the PC changes its rate
    bool erased = false;       // the modem reported an erase start, and took no modem code after it
};

// A phase of the download begins at t, where the one before it ends.
void begin_phase(Followed& f, PhaseKind kind, double t);
// The outcome, the exit code it gives and when it came.
void decide(Analysis& a, Outcome outcome, int status, double t);
// The download failed here, as this end decided it: the outcome, with the
// pass and the rate it failed at.
Stage fail(Followed& f, Outcome outcome, int status, double t);
// What the downloader makes of a status byte from the modem, as its exit code.
int exit_of_modem_byte(int b);

// The trace's end, for the decision made there.
struct TraceEnd {
    bool known = false; // the run's end mark is in the trace
    int exit = -1;      // the exit code it gives; -1: none
    double t_ms = 0;    // the trace's last time
    // Whether a wait of ticks from since ran out within the trace.
    bool ran_out(double since, int ticks, int status) const;
};

// The handshake of a pass, from the entry sequence's first byte to the end
// of the flash erase.
struct HandshakeTracker {
    enum class Step { Entry, ReadyWait, Drain, EchoWait, Identity, PassCode, EraseStart, EraseEnd };
    Step step = Step::Entry;
    double start_ms = 0; // the entry sequence's first byte

    // What the PC accepts of the modem's identity lasts the whole run, as
    // its own acceptance does.
    bool platform_ok = false, country_ok = false;

    // This pass's handshake, part by part.
    struct EntryState {
        size_t index = 0; // entry bytes sent
        double end_ms = 0;
        bool ready = false; // the modem gave its ready answer
        uint64_t junk = 0;  // modem bytes before the ready answer
        LineByte first_junk{};
    };
    struct EchoState {
        double sync_ms = 0;
        bool drain_byte = false; // a modem byte came in the drain after the sync byte
        LineByte drain_first{};
        double drain_end_ms = 0;
    };
    struct IdentityState {
        uint8_t bytes[wire::IDENTITY_LENGTH] = {};
        size_t count = 0;
    };
    struct EraseState {
        size_t pass_code_count = 0;
        double pass_sent_ms = 0;
        double start_ms = 0; // the modem's erase start
        uint8_t start = 0;
    };
    EntryState entry;
    EchoState echo;
    IdentityState identity;
    EraseState erase;

    void begin(Followed& f, const LineByte& b);
    Stage pc_byte(Followed& f, const LineByte& b);
    Stage modem_byte(Followed& f, const LineByte& r);
    // The PC changed its rate (where the trace says so).
    void rate_changed(double t, uint32_t rate);
    bool decide_at_end(const Followed& f, const TraceEnd& end, Analysis& a) const;

private:
    Stage refused(Followed& f, double t);
    void drain_over(double t);
    void note_echo_byte(Facts& facts, const LineByte& shown) const;
};

struct StreamTracker;

// The modem's XOFF holds, from the first stream byte on (through the
// streams and the configuration lines).
struct Hold {
    bool flow_control = false; // the first stream byte has gone out
    bool held = false;
    XoffSpan span{};
    PhaseKind phase = PhaseKind::Loader; // the phase it began in
    uint64_t had = 0;                    // stream bytes the modem had when it sent the XOFF

    bool takes(const LineByte& r) const { return flow_control && (r.at_pc == wire::XOFF || r.at_pc == wire::XON); }
    // An XOFF or XON; stream: the stream whose bytes it came among, nullptr
    // before a stream's first byte or after its last.
    void modem_byte(Followed& f, const LineByte& r, const StreamTracker* stream);
    // A hold still open at last_ms, counted as it stands.
    void count_open(Analysis& a, double last_ms) const;
};

// A stream of the current pass, from the end of the flash erase to the
// modem's verdict on it.
struct StreamTracker {
    enum class Step { Wait, Bytes, Verdict };
    Step step = Step::Wait;
    size_t record_have = 0, record_length = 0;
    uint8_t record_type = 0;
    double prev_byte_ms = -1;
    double end_ms = 0; // its last byte
    // The last stream bytes: when each went out and the record it was in,
    // so that a modem byte can be laid against what the modem had by then.
    static constexpr size_t RECENT = 64;
    struct Sent {
        double t_ms;
        uint64_t record;
    };
    Sent recent[RECENT] = {};

    void begin(Followed& f, double t);
    Stage pc_byte(Followed& f, const LineByte& b);
    Stage modem_byte(Followed& f, const LineByte& r);
    // What the modem had when it began to send r, and the record it was in.
    uint64_t modem_had(const Followed& f, const LineByte& r, uint64_t& record) const;
    bool decide_at_end(const Followed& f, const TraceEnd& end, const Hold& hold, Analysis& a) const;

private:
    Stage stream_byte(Followed& f, const LineByte& b, uint32_t rate);
};

// The configuration lines after the code pass, and the modem's answers.
struct ConfigTracker {
    double line_end_ms = 0; // the last line's carriage return

    void pc_byte(Followed& f, const LineByte& b);
    void modem_byte(Followed& f, const LineByte& r);
    bool decide_at_end(const TraceEnd& end, const Hold& hold, Analysis& a) const;
};

} // namespace diagnosis
