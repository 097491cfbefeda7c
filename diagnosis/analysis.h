// What a line trace says about one download: the result of the analyser
// (diagnosis/analyser.h), a plain record that every output reads (text,
// JSON, a page) and that the run report takes its sentence from. Times are
// milliseconds on the trace's own clock; a rate of 0 is one this end of the
// line cannot know.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace diagnosis {

// Which end of the line wrote the trace.
enum class End { Unknown, Pc, Modem };

enum class PhaseKind { HandshakeLoader, Loader, ResetWait, HandshakeCode, Code, Config };
constexpr int PHASE_KINDS = 6;

// The phase's name as the run report and the JSON output give it:
// "handshake-loader", "loader", "reset-wait", "handshake-code", "code", "config".
const char* phase_name(PhaseKind kind);

struct Phase {
    PhaseKind kind = PhaseKind::HandshakeLoader;
    double start_ms = 0;
    double end_ms = 0; // where the next phase began, or the trace's last time
    uint32_t rate = 0; // the operator's rate, where known
};

// One byte of a handshake (or of the erase report after it).
struct HandshakeByte {
    int pass = 1; // 1: loader pass, 2: code pass
    double t_ms = 0;
    bool from_pc = true;
    uint8_t byte = 0;
    uint32_t sent_rate = 0;    // the rate it went out at
    uint32_t sampled_rate = 0; // the rate the other side sampled it at
    bool garbled = false;
    std::string role; // "entry 1/10", "ready answer", "sync", "echo", "country", ...
};

struct XoffSpan {
    double start_ms = 0;
    double ms = 0;      // how long the line was held
    uint64_t bytes = 0; // stream bytes sent before the XOFF
    bool ended = true;  // false: still held when the trace ends
};

struct Stream {
    bool seen = false;
    PhaseKind kind = PhaseKind::Loader;
    double start_ms = 0; // first byte
    double end_ms = 0;   // last byte
    uint64_t bytes = 0;
    uint64_t records = 0;  // whole records sent
    bool complete = false; // its end-of-file record went out
    uint32_t rate = 0;
    // Share of the time from the first byte's start to the last byte's end
    // that characters filled (1: the line never rested).
    double line_use = 0;
    double longest_gap_ms = 0;      // between two stream bytes
    double longest_gap_at_ms = 0;   // where that gap began
    uint64_t longest_gap_after = 0; // stream bytes sent before it
    std::vector<XoffSpan> xoff;     // the first MAX_XOFF_KEPT of them
    uint64_t xoff_count = 0;
    double xoff_ms = 0; // held in all
    int verdict = -1;   // the modem's byte after the stream; -1: none
    double verdict_ms = 0;
};

// One configuration line as it went out, and what came back before the next.
struct ConfigLine {
    int number = 0; // counted from 1, in the order sent
    double t_ms = 0;
    std::string text;      // as sent, without its carriage return (non-printing bytes as \xHH)
    bool complete = false; // its carriage return went out
    std::string answer;    // what the modem sent back (the same escapes)
    double answer_ms = 0;  // from the line's carriage return to the answer's last byte
};

// Every way a download can end, as this program's end of the line decides it.
enum class Outcome {
    NoDownload, // no entry sequence in the trace
    Success,
    Incomplete,    // the trace ends before this end's decision
    NoReady,       // no ready answer to the entry sequence
    EchoInDrain,   // the echo came while this end still listened at the sync rate
    EchoMissing,   // nothing came after the drain
    EchoWrong,     // the first byte after the drain was not the echo
    IdentityShort, // fewer than four identity bytes
    PlatformRefused,
    CountryRefused,
    ZeroRefused,   // the identity's zero byte was not 0
    EraseSilent,   // no erase status in time
    EraseFailed,   // the erase's end byte was not its end
    StreamError,   // the modem sent an error (24..29) during a stream
    StreamUnknown, // the modem sent another byte during a stream
    StreamStalled, // the modem held the stream with XOFF for too long
    VerdictMissing,
    VerdictFailed,
    ConfigNotTaken, // the download went through; a configuration line was held back
};

// The particulars the sentence names, for the outcome in hand.
struct Facts {
    uint32_t rate = 0;    // the operator's rate
    double waited_ms = 0; // how long this end waited before it gave up
    double after_ms = 0;  // how long after the byte before it a byte came
    uint64_t count = 0;   // bytes that came (junk, identity) or stream bytes the modem had
    uint64_t record = 0;  // the image record, counted from 1
    int byte = -1;        // the byte in question as it went out; -1: none
    int byte_at_pc = -1;  // as this program's end took it; -1: not known (garbled)
    uint32_t sent_rate = 0, sampled_rate = 0;
    bool garbled = false;
    int config_line = 0;
    int exit_code = -1; // the run's exit code, where the trace's end mark gives it
    std::string end_reason; // why the run ended, as orv's end mark gives it in brackets after the code
};

// The bytes each side sent, counted in ACTIVITY_BINS equal stretches of time
// from the first byte (diagnosis/activity.h): the line's picture in the same
// few kilobytes however long the trace is.
struct Activity {
    double origin_ms = 0;
    double bin_ms = 0;               // 0 until the first byte
    std::vector<uint64_t> pc, modem; // ACTIVITY_BINS each from the first byte on
};

// The PC's line rate from t_ms on, as this end of the line knows it.
struct RateChange {
    double t_ms = 0;
    uint32_t rate = 0;
};

struct Analysis {
    End end = End::Unknown;
    std::string line;               // COM1..COM4 or MODEM: the line the download was on
    uint64_t trace_lines = 0;       // lines read
    uint64_t foreign_lines = 0;     // lines that are not trace lines
    uint64_t other_line_events = 0; // trace lines about another line than `line`
    uint64_t bytes_pc = 0;          // bytes the PC sent, all phases
    uint64_t bytes_modem = 0;       // bytes the modem sent, all phases
    double first_ms = 0, last_ms = 0;
    uint32_t rate = 0;     // the operator's rate
    uint64_t overruns = 0; // receiver overruns this end reported
    uint64_t garbled = 0;  // bytes received garbled

    std::vector<Phase> phases;
    std::vector<HandshakeByte> handshake;
    Stream loader, code;
    std::vector<ConfigLine> config;
    Activity activity;
    std::vector<RateChange> rates; // the first MAX_RATES_KEPT changes

    // The run's own end in the trace (orv's "end of run: exit N", orv-modem's
    // "EVENT end: ..."). Without it the trace stops somewhere: it ends
    // during the phase in hand, and no wait is taken to have run out that
    // the trace does not cover.
    bool end_seen = false;
    // The modem began to erase its flash and has not taken the modem code
    // since: it must be downloaded again before it will work.
    bool flash_erased = false;

    Outcome outcome = Outcome::NoDownload;
    int pass = 0; // the pass the outcome belongs to (1, 2), 0 when none
    // The exit code this program's end gives for the outcome (0: success),
    // or for a run ended before a decision the one its end mark holds; -1:
    // none, the trace ends before a decision and holds no end.
    int status = -1;
    double failed_ms = 0; // when the first thing went wrong
    Facts facts;
    // The one sentence: the first thing that went wrong, or the good run
    // with its figures. Written by diagnosis/sentence.cpp alone.
    std::string sentence;
};

// The stream of a pass: 2 the modem code, else the loader.
inline Stream& stream_of(Analysis& a, int pass) { return pass == 2 ? a.code : a.loader; }
inline const Stream& stream_of(const Analysis& a, int pass) { return pass == 2 ? a.code : a.loader; }

// Kept in full up to these counts; beyond them only counted.
constexpr size_t MAX_XOFF_KEPT = 4096;
constexpr size_t MAX_HANDSHAKE_KEPT = 256;
constexpr size_t MAX_CONFIG_KEPT = 1024;
constexpr size_t MAX_TEXT_KEPT = 256;
constexpr size_t MAX_RATES_KEPT = 256;
constexpr size_t ACTIVITY_BINS = 1024;

} // namespace diagnosis
