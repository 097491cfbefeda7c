#include "modem/standin.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <limits>

#include "protocol/modem_protocol.h"

namespace modem {

namespace {

constexpr uint64_t NEVER = std::numeric_limits<uint64_t>::max();
constexpr uint32_t READY_DELAY_MS = 2;      // entry sequence heard -> first answer byte
constexpr uint32_t IDENTITY_DELAY_MS = 20;  // echo out -> identity, so the PC is back at its rate
constexpr uint32_t ERASE_REPORT_MS = 5;     // pass accepted -> erase start byte
constexpr uint32_t SYNC_WAIT_MS = 12000;    // the PC gives up after about 10 s
constexpr uint32_t PASS_WAIT_MS = 12000;   // a short identity keeps the PC waiting its full 10 s
constexpr size_t LINE_LIMIT = 1024;         // longest command line kept

// Stray bytes a modem might put out before it answers: none is a ready
// answer or flow control, one looks like the sync byte.
constexpr uint8_t JUNK[] = {0x0D, 0x0A, 0x00, 0x51, 0x7E, 0x2A, 0xFF, 0x80};


// The receiver has a character at the middle of its stop bit (8N1: 9.5 bits).
uint64_t received_offset_ns(uint32_t rate) { return 19ull * 1000000000ull / (2ull * rate); }

std::string hex(int v)
{
    char b[8];
    std::snprintf(b, sizeof b, "0x%02X", unsigned(v) & 0xFFu);
    return b;
}

} // namespace

const char* phase_name(Phase p)
{
    switch (p) {
    case Phase::Idle: return "idle";
    case Phase::Answering: return "answering";
    case Phase::WaitSync: return "waiting for sync";
    case Phase::Echoing: return "echoing";
    case Phase::WaitPass: return "waiting for pass";
    case Phase::Erasing: return "erasing";
    case Phase::Stream: return "receiving records";
    case Phase::Calculating: return "calculating";
    case Phase::Restarting: return "restarting";
    case Phase::Command: return "command mode";
    }
    return "?";
}

bool Journal::has_event(const std::string& text) const
{
    for (const ModemEvent& e : events)
        if (e.text.find(text) != std::string::npos) return true;
    return false;
}

Standin::Standin(const Options& options, Sampler sampler)
    : opt_(options), sampler_(std::move(sampler))
{
    pass_ = opt_.starts_in_loader ? 1 : 0;
}

// --- time and the line ---

void Standin::line_in(uint8_t byte, uint32_t rate, const sim::Framing& framing, uint64_t start_ns)
{
    if (rate == 0) return;
    const bool same_framing = framing.data_bits == 8 && framing.parity == 0;
    const uint32_t rx_rate = listen_rate_ ? listen_rate_ : rate;   // auto-bauding takes the sender's rate
    std::vector<HeardChar> got;
    if ((rx_rate == rate && same_framing) || !sampler_) {
        got.push_back(HeardChar{start_ns + received_offset_ns(rate), byte, rate, listen_rate_, false});
    } else {
        std::vector<std::pair<uint8_t, uint64_t>> sampled;
        sampler_(byte, rate, framing, rx_rate, sampled);
        for (const auto& s : sampled) got.push_back(HeardChar{start_ns + s.second, s.first, rate, listen_rate_, true});
    }
    for (const HeardChar& c : got) {
        auto it = pending_.end();
        while (it != pending_.begin() && std::prev(it)->t_ns > c.t_ns) --it;
        pending_.insert(it, c);
    }
}

void Standin::advance(uint64_t now_ns)
{
    for (;;) {
        const uint64_t tp = pending_.empty() ? NEVER : pending_.front().t_ns;
        const uint64_t tt = timers_.empty() ? NEVER : timers_.begin()->first;
        const uint64_t t = std::min(tp, tt);
        if (t == NEVER || t > now_ns) break;
        now_ = std::max(now_, t);
        if (tt <= tp) {
            auto it = timers_.begin();
            Timer timer = std::move(it->second);
            timers_.erase(it);
            if (timer.epoch == epoch_) timer.fn();
        } else {
            HeardChar c = pending_.front();
            pending_.pop_front();
            hear(c);
        }
    }
    now_ = std::max(now_, now_ns);
}

uint64_t Standin::next_due_ns() const
{
    uint64_t t = NEVER;
    if (!pending_.empty()) t = pending_.front().t_ns;
    if (!timers_.empty()) t = std::min(t, timers_.begin()->first);
    return t;
}

bool Standin::pop_output(SentChar& out)
{
    if (outbox_.empty()) return false;
    out = outbox_.front();
    outbox_.pop_front();
    return true;
}

void Standin::after_ns(uint64_t delay_ns, Action fn)
{
    timers_.emplace(now_ + delay_ns, Timer{epoch_, std::move(fn)});
}

void Standin::send(uint8_t byte)
{
    if (opt_.silent || tx_rate_ == 0) return;
    SentChar c{std::max(now_, tx_free_ns_), byte, tx_rate_};
    tx_free_ns_ = c.start_ns + 10ull * 1000000000ull / tx_rate_;
    outbox_.push_back(c);
    journal_.sent.push_back(c);
}

void Standin::event(const std::string& text)
{
    journal_.events.push_back(ModemEvent{now_, text});
}

void Standin::set_phase(Phase p)
{
    phase_ = p;
    // Whatever the old phase had scheduled no longer applies.
    ++epoch_;
    timers_.clear();
    gap_timer_pending_ = false;
}

void Standin::go_idle(const std::string& why)
{
    event(std::string("idle: ") + why);
    buffer_.clear();
    worker_busy_ = false;
    flow_held_ = fault_held_ = false;
    window_len_ = 0;
    listen_rate_ = 0;
    set_phase(Phase::Idle);
}

void Standin::hear(const HeardChar& c)
{
    journal_.heard.push_back(c);
    switch (phase_) {
    case Phase::Idle: idle_byte(c); break;
    case Phase::WaitSync: sync_byte(c); break;
    case Phase::WaitPass: pass_byte(c); break;
    case Phase::Stream: stream_byte(c); break;
    case Phase::Command: command_byte(c); break;
    default: break;   // busy: what comes now is not listened to
    }
}

// --- handshake ---

bool Standin::entry_matched(const HeardChar& c)
{
    if (window_len_ == 10) {
        std::copy(window_ + 1, window_ + 10, window_);
        std::copy(window_rate_ + 1, window_rate_ + 10, window_rate_);
        window_len_ = 9;
    }
    window_[window_len_] = c.byte;
    window_rate_[window_len_] = c.sent_rate;
    ++window_len_;
    if (window_len_ < 10) return false;
    for (int i = 0; i < 10; ++i)
        if (window_[i] != entry_sequence[i] || window_rate_[i] != window_rate_[0]) return false;
    return true;
}

void Standin::idle_byte(const HeardChar& c)
{
    if (entry_matched(c)) entry_heard(c.sent_rate);
}

void Standin::entry_heard(uint32_t rate)
{
    journal_.operator_rate = rate;
    operator_rate_ = rate;
    tx_rate_ = rate;
    listen_rate_ = rate;
    window_len_ = 0;
    set_phase(Phase::Answering);
    event("entry sequence at " + std::to_string(rate) + " bit/s, expecting the " +
          (pass_ ? "code" : "loader") + " pass");
    after_ms(READY_DELAY_MS, [this] {
        for (uint32_t i = 0; i < opt_.junk.at(pass_); ++i) send(JUNK[i % sizeof JUNK]);
        const int ready = opt_.ready.at(pass_);
        if (ready != NO_BYTE) send(uint8_t(ready));
        set_phase(Phase::WaitSync);
        listen_rate_ = SYNC_RATE;
        after_ms(SYNC_WAIT_MS, [this] { go_idle("no sync byte"); });
    });
}

void Standin::sync_byte(const HeardChar& c)
{
    if (c.byte != SYNC_BYTE) {
        go_idle("sync byte expected, heard " + hex(c.byte));
        return;
    }
    event("sync byte heard");
    const int echo = opt_.echo.at(pass_);
    if (echo == NO_BYTE) {
        go_idle("echo withheld");
        return;
    }
    set_phase(Phase::Echoing);
    listen_rate_ = operator_rate_;
    after_ms(opt_.echo_delay_ms.at(pass_), [this, echo] {
        tx_rate_ = ECHO_RATE;
        send(uint8_t(echo));
        tx_rate_ = operator_rate_;
        const uint64_t echo_end = tx_free_ns_ > now_ ? tx_free_ns_ - now_ : 0;
        after_ns(echo_end + uint64_t(IDENTITY_DELAY_MS) * 1000000ull, [this] {
            const int id[4] = {opt_.country.at(pass_), opt_.platform.at(pass_), opt_.zero.at(pass_),
                               opt_.last.at(pass_)};
            for (uint32_t i = 0; i < opt_.identity_count.at(pass_) && i < 4; ++i) send(uint8_t(id[i]));
            set_phase(Phase::WaitPass);
            pass_have_ = 0;
            after_ms(PASS_WAIT_MS, [this] { go_idle("no pass number"); });
        });
    });
}

void Standin::pass_byte(const HeardChar& c)
{
    if (pass_have_ == 0 && c.byte == REFUSAL_BYTE) {
        journal_.passes.push_back(PassSeen{c.t_ns, pass_, 0, 0, 0, true, false});
        go_idle("refused by the PC");
        return;
    }
    pass_bytes_[pass_have_++] = c.byte;
    if (pass_have_ < 3) return;
    const uint8_t want = pass_ ? CODE_PASS_NUMBER : LOADER_PASS_NUMBER;
    const uint8_t* code = pass_ ? code_pass_code : loader_pass_code;
    const bool ok = pass_bytes_[0] == want && pass_bytes_[1] == code[0] && pass_bytes_[2] == code[1];
    journal_.passes.push_back(PassSeen{c.t_ns, pass_, pass_bytes_[0], pass_bytes_[1], pass_bytes_[2], false, ok});
    if (!ok) {
        go_idle("pass " + hex(pass_bytes_[0]) + " " + hex(pass_bytes_[1]) + " " + hex(pass_bytes_[2]) +
                " not the one expected");
        return;
    }
    event(std::string(pass_ ? "code" : "loader") + " pass accepted");
    start_erase();
}

void Standin::start_erase()
{
    set_phase(Phase::Erasing);
    flash_.erase();
    after_ms(ERASE_REPORT_MS, [this] {
        const int start = opt_.erase_start.at(pass_);
        if (start != NO_BYTE) send(uint8_t(start));
        after_ms(opt_.erase_ms.at(pass_), [this] {
            const int end = opt_.erase_end.at(pass_);
            if (end != NO_BYTE) send(uint8_t(end));
            if (end != 22) {
                go_idle("erase reported as failed");
                return;
            }
            set_phase(Phase::Stream);
            parser_.reset();
            buffer_.clear();
            worker_busy_ = false;
            flow_held_ = fault_held_ = false;
            stream_count_ = 0;
            segment_ = 0;
            journal_.records[pass_] = 0;
            journal_.data_bytes[pass_] = 0;
            event("erased, waiting for records");
            arm_gap();
        });
    });
}

// --- records ---

void Standin::stream_byte(const HeardChar& c)
{
    const uint32_t index = stream_count_++;
    const StreamFault& f = opt_.fail.at(pass_);
    if (f.on && index == f.offset) {
        stream_error(f.byte, "ordered fault at stream byte " + std::to_string(index));
        return;
    }
    const XoffHold& x = opt_.xoff.at(pass_);
    if (x.on && index == x.offset) {
        send_xoff(true);
        if (!x.forever) after_ms(x.ms, [this] { send_xon(true); });
    }
    if (buffer_.size() >= opt_.buffer) {
        if (journal_.overflows++ == 0) event("receive buffer overflow at stream byte " + std::to_string(index));
    } else {
        buffer_.push_back(c.byte);
        journal_.peak_buffer = std::max<uint32_t>(journal_.peak_buffer, uint32_t(buffer_.size()));
    }
    if (!flow_held_ && buffer_.size() > opt_.highwater) send_xoff(false);
    arm_gap();
    worker();
}

void Standin::worker()
{
    while (!worker_busy_ && !buffer_.empty() && phase_ == Phase::Stream) {
        const uint8_t b = buffer_.front();
        buffer_.pop_front();
        if (flow_held_ && buffer_.size() <= opt_.lowwater) send_xon(false);
        if (parser_.feed(b)) record_done(parser_.record());
    }
}

void Standin::record_done(const HexRecord& r)
{
    const std::string which = "record " + std::to_string(journal_.records[pass_] + 1);
    if (!r.checksum_ok) {
        ++journal_.bad_checksums;
        stream_error(ERR_LINE_CHECKSUM, "bad checksum in " + which);
        return;
    }
    switch (r.type) {
    case REC_DATA: {
        for (unsigned i = 0; i < r.count; ++i) {
            const uint32_t linear = uint32_t(segment_) * 16u + ((uint32_t(r.address) + i) & 0xFFFFu);
            if (!flash_.program(linear, r.data[i])) {
                stream_error(ERR_WRITE, "flash write failed at " + std::to_string(linear) + " in " + which);
                return;
            }
        }
        ++journal_.records[pass_];
        journal_.data_bytes[pass_] += r.count;
        const uint64_t busy = uint64_t(r.count) * opt_.flash_write_us_per_byte * 1000ull;
        if (busy) {
            worker_busy_ = true;
            after_ns(busy, [this] {
                worker_busy_ = false;
                worker();
            });
        }
        return;
    }
    case REC_EXT_SEGMENT:
        if (r.count != 2) break;
        segment_ = uint16_t((r.data[0] << 8) | r.data[1]);
        ++journal_.records[pass_];
        return;
    case REC_START_SEGMENT:
        if (r.count != 4) break;
        ++journal_.records[pass_];
        return;
    case REC_EOF:
        if (r.count != 0) break;
        ++journal_.records[pass_];
        event("end-of-file record after " + std::to_string(stream_count_) + " bytes");
        buffer_.clear();
        // Nothing more will come: let the PC go if it is still held.
        if ((flow_held_ || fault_held_) && opt_.xon_at_end) {
            send(XON);
            ++journal_.xons;
        }
        flow_held_ = fault_held_ = false;
        set_phase(Phase::Calculating);
        after_ms(opt_.calc_ms.at(pass_), [this] { verdict(); });
        return;
    default:
        break;
    }
    stream_error(ERR_LINE_CHECKSUM, "malformed " + which + " (type " + hex(r.type) + ")");
}

void Standin::stream_error(uint8_t code, const std::string& why)
{
    send(code);
    go_idle(why + ", sent " + std::to_string(code));
}

void Standin::arm_gap()
{
    if (phase_ != Phase::Stream || flow_held_ || fault_held_) return;
    gap_deadline_ = now_ + uint64_t(opt_.gap_limit_ms) * 1000000ull;
    if (gap_timer_pending_) return;
    gap_timer_pending_ = true;
    // One timer follows the deadline instead of one per byte.
    const uint64_t gen = ++gap_gen_;
    after_ns(gap_deadline_ - now_, [this, gen] { gap_check(gen); });
}

void Standin::gap_check(uint64_t gen)
{
    if (gen != gap_gen_ || phase_ != Phase::Stream) return;
    gap_timer_pending_ = false;
    if (flow_held_ || fault_held_) return;
    if (now_ >= gap_deadline_) {
        stream_error(ERR_GAP, "gap of more than " + std::to_string(opt_.gap_limit_ms) + " ms in the stream");
        return;
    }
    gap_timer_pending_ = true;
    const uint64_t next = ++gap_gen_;
    after_ns(gap_deadline_ - now_, [this, next] { gap_check(next); });
}

void Standin::send_xoff(bool ordered)
{
    const bool was_held = flow_held_ || fault_held_;
    if (ordered) fault_held_ = true;
    else flow_held_ = true;
    if (was_held) return;
    send(XOFF);
    ++journal_.xoffs;
    // The modem holds the line itself: its silence is no gap.
    ++gap_gen_;
    gap_timer_pending_ = false;
}

void Standin::send_xon(bool ordered)
{
    if (ordered) fault_held_ = false;
    else flow_held_ = false;
    if (flow_held_ || fault_held_) return;
    send(XON);
    ++journal_.xons;
    arm_gap();
}

void Standin::verdict()
{
    const int v = opt_.verdict.at(pass_);
    journal_.flash_after[pass_] = flash_.bytes();
    journal_.has_flash[pass_] = true;
    journal_.verdicts[pass_] = v;
    if (v != NO_BYTE) send(uint8_t(v));
    if (v != VERDICT_OK) {
        go_idle(v == NO_BYTE ? std::string("verdict withheld") : "verdict " + std::to_string(v));
        return;
    }
    set_phase(Phase::Restarting);
    event(std::string("verdict 20, restarting into the ") + (pass_ ? "new code" : "loader"));
    after_ms(opt_.restart_ms.at(pass_), [this] {
        if (pass_ == 0) {
            pass_ = 1;
            go_idle("loader running");
            return;
        }
        set_phase(Phase::Command);
        listen_rate_ = operator_rate_;
        tx_rate_ = operator_rate_;
        line_.clear();
        config_chars_ = 0;
        window_len_ = 0;
        event("new code running, command mode");
        if (opt_.chatter) chatter(0);
    });
}

// --- command mode ---

void Standin::command_byte(const HeardChar& c)
{
    if (entry_matched(c)) {
        pass_ = 0;   // a new download begins with the loader
        entry_heard(c.sent_rate);
        return;
    }
    const uint32_t index = config_chars_++;
    const XoffHold& x = opt_.xoff_config;
    if (x.on && index == x.offset) {
        send(XOFF);
        ++journal_.xoffs;
        if (!x.forever)
            after_ms(x.ms, [this] {
                send(XON);
                ++journal_.xons;
            });
    }
    const bool mute = opt_.config == ConfigAnswer::Mute;
    if (!mute) send(c.byte);   // command-mode echo
    if (c.byte == '\r') {
        journal_.config_lines.push_back(line_);
        if (!mute) answer_line(line_);
        line_.clear();
    } else if (line_.size() < LINE_LIMIT) {
        line_.push_back(char(c.byte));
    }
}

// A modem that talks on its own in command mode (unsolicited result codes
// without end): one character of its text each period, or back to back.
void Standin::chatter(size_t index)
{
    static const char text[] = "RING\r\n";
    send(uint8_t(text[index % (sizeof text - 1)]));
    const uint64_t char_ns = 10ull * 1000000000ull / tx_rate_;
    after_ns(std::max<uint64_t>(char_ns, uint64_t(opt_.chatter_ms) * 1000000ull), [this, index] { chatter(index + 1); });
}

void Standin::answer_line(const std::string& line)
{
    bool ok;
    if (opt_.config == ConfigAnswer::Ok) {
        ok = true;
    } else if (opt_.config == ConfigAnswer::Error) {
        ok = false;
    } else {
        size_t i = 0;
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\n')) ++i;
        const std::string rest = line.substr(i);
        ok = rest.empty() || (rest.size() >= 2 && std::toupper((unsigned char)rest[0]) == 'A' &&
                              std::toupper((unsigned char)rest[1]) == 'T');
    }
    const std::string answer = ok ? "\r\nOK\r\n" : "\r\nERROR\r\n";
    for (size_t i = 0; i < answer.size(); ++i) {
        const char ch = answer[i];
        after_ms(opt_.config_delay_ms + uint32_t(i) * opt_.config_pause_ms, [this, ch] { send(uint8_t(ch)); });
    }
}

} // namespace modem
