// The analyser: fed one trace event at a time (from a trace file or live
// from the program's own line), it follows the download as this program's
// end of the line sees it and can say at any moment what the trace holds.
// Memory stays bounded however long the trace is.
#pragma once
#include <cstdint>
#include <string>

#include "diagnosis/analysis.h"
#include "diagnosis/wire.h"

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
    void set_listener(Listener* listener) { listener_ = listener; }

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
    void foreign() { ++a_.foreign_lines; }
    void counted_line() { ++a_.trace_lines; }

    // What the trace says so far, as if it ended here (the decision a wait
    // that is still open would come to is made as if it ran out). Can be
    // called again after more is fed.
    Analysis result() const;

private:
    enum class State {
        Idle,
        Entry,
        ReadyWait,
        Drain,
        EchoWait,
        Identity,
        PassCode,
        EraseStart,
        EraseEnd,
        StreamWait,
        Stream,
        Verdict,
        ResetWait,
        Config,
        Failed,
    };
    struct Received {
        double t_ms;
        uint8_t sent; // the byte as it went out
        int at_pc;    // as the PC took it; -1 when it came out garbled and its value is not known
        uint32_t sent_rate, sampled_rate;
        bool garbled;
    };

    bool take_line(const std::string& line);
    void note_end(double t, const std::string& text);
    void pc_byte(double t, uint8_t b, uint32_t sent_rate, uint32_t sampled_rate, bool garbled);
    void modem_byte(const Received& r);
    void begin_phase(PhaseKind kind, double t);
    void note_handshake(double t, bool from_pc, uint8_t b, uint32_t sent, uint32_t sampled, bool garbled,
                        const std::string& role);
    void fail(Outcome outcome, int status, double t);
    void stream_pc_byte(double t, uint8_t b, uint32_t rate);
    void end_xoff(double t);
    void drain_over(double t);
    Stream& stream() { return pass_ == 2 ? a_.code : a_.loader; }
    const Stream& stream() const { return pass_ == 2 ? a_.code : a_.loader; }
    void decide_at_end(Analysis& a) const;
    uint64_t modem_had(const Received& r, uint64_t& record) const;
    void note_echo_byte(Facts& f, const Received& shown) const;

    Listener* listener_ = nullptr;
    Analysis a_;
    State state_ = State::Idle;
    int pass_ = 0;
    bool flow_control_ = false;
    bool platform_ok_ = false, country_ok_ = false;
    uint32_t pc_rate_ = 0;      // the PC's rate, where this end can know it
    bool pc_rate_told_ = false; // the trace says when the PC changes its rate
    double t_last_ = 0;
    double end_ms_ = -1; // the trace's own end mark, if any
    int end_exit_ = -1;
    std::string end_reason_;
    bool erased_ = false; // the modem reported an erase start, and took no modem code after it

    // The handshake of the current pass.
    double handshake_ms_ = 0;
    size_t entry_index_ = 0;
    double entry_end_ms_ = 0;
    bool ready_ = false;
    uint64_t junk_ = 0;
    Received first_junk_{};
    double sync_ms_ = 0;
    bool drain_byte_ = false;
    Received drain_first_{};
    double drain_end_ms_ = 0;
    uint8_t identity_[wire::IDENTITY_LENGTH] = {};
    size_t identity_count_ = 0;
    size_t pass_code_count_ = 0;
    double pass_sent_ms_ = 0;
    double erase_start_ms_ = 0;
    uint8_t erase_start_ = 0;

    // The stream of the current pass.
    size_t record_have_ = 0, record_length_ = 0;
    uint8_t record_type_ = 0;
    double prev_byte_ms_ = -1;
    bool xoff_ = false;
    XoffSpan xoff_span_{};
    PhaseKind xoff_phase_ = PhaseKind::Loader;
    uint64_t xoff_had_ = 0; // stream bytes the modem had when it sent the XOFF
    // The last stream bytes: when each went out and the record it was in,
    // so that a modem byte can be laid against what the modem had by then.
    static constexpr size_t RECENT = 64;
    struct Sent {
        double t_ms;
        uint64_t record;
    };
    Sent recent_[RECENT] = {};
    double stream_end_ms_ = 0;

    // Configuration.
    double config_last_ms_ = 0;
};

} // namespace diagnosis
