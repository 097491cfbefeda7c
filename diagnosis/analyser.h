// The analyser: fed one trace event at a time (from a trace file or live
// from the program's own line), it follows the download as this program's
// end of the line sees it and can say at any moment what the trace holds.
// Memory stays bounded however long the trace is.
#pragma once
#include <cstdint>
#include <string>

#include "diagnosis/analysis.h"
#include "diagnosis/trackers.h"

namespace diagnosis {

// Told as the download goes (the run report follows the run with it).
class Listener {
public:
    virtual ~Listener() = default;
    virtual void phase_began(const Phase& phase) { (void)phase; }
    // After each byte of a stream: the stream's bytes so far.
    virtual void stream_byte(PhaseKind stream, uint64_t bytes) {
        (void)stream;
        (void)bytes;
    }
    virtual void xoff_ended(PhaseKind during, const XoffSpan& span) {
        (void)during;
        (void)span;
    }
};

class Analyser {
public:
    Analyser();
    void set_listener(Listener* listener) { f_.listener = listener; }

    // A byte on a line. LINE is COM1..COM4 (orv: 'T' the PC sent it) or
    // MODEM (orv-modem: 'T' the modem sent it); rate is the one this end
    // sent it at or sampled it at.
    void byte(const std::string& line, double t_ms, char direction, uint8_t value, uint32_t rate, bool garbled);
    // A line event: "divisor 6 (19200 bit/s)", "DTR on RTS on", "overrun",
    // "EVENT line set to 9600 bit/s by the PC", ...
    void text(const std::string& line, double t_ms, const std::string& text);
    // The run's end as the program itself knows it ("end of run: exit N
    // (why)"), on no line in particular: a run can end before it has one.
    void run_ended(double t_ms, const std::string& end_mark);
    // A trace line that is no trace line.
    void foreign() { ++f_.a.foreign_lines; }
    void counted_line() { ++f_.a.trace_lines; }

    // What the trace says so far, as if it ended here: a wait still open is
    // taken to have run out only where the trace covers it
    // (TraceEnd::ran_out). Can be called again after more is fed.
    Analysis result() const;

private:
    bool take_line(const std::string& line);
    void note_end(double t, const std::string& text);
    void pc_byte(const LineByte& b);
    void modem_byte(const LineByte& r);
    void go(Stage next, double t);
    void decide_at_end(Analysis& a) const;

    Followed f_;
    Stage stage_ = Stage::Idle;
    double t_last_ = 0;
    double end_ms_ = -1; // the trace's own end mark, if any
    int end_exit_ = -1;
    std::string end_reason_;

    HandshakeTracker handshake_;
    StreamTracker streams_;
    Hold hold_;
    ConfigTracker config_;
};

} // namespace diagnosis
