// Telnet option negotiation for a remote serial port. Only the options a
// byte-exact serial line needs are taken: the COM-PORT option and binary
// transmission on our side, binary transmission and suppress-go-ahead on
// the server's. Everything else is refused once, and an answer is never
// answered again, so two ends cannot talk each other into a loop.
#include "host/lines/telnet_com_port.h"

namespace host {

using namespace telnet;

namespace {

// What this end does when asked to perform an option / offered one.
bool we_perform(uint8_t option) { return option == OPT_COM_PORT || option == OPT_BINARY || option == OPT_SGA; }
bool we_accept(uint8_t option) { return option == OPT_BINARY || option == OPT_SGA; }

void send3(std::vector<uint8_t>& out, uint8_t verb, uint8_t option) {
    out.push_back(IAC);
    out.push_back(verb);
    out.push_back(option);
}

void note_com_port(OptionState before, OptionState after, uint8_t option, std::vector<ComPortEvent>& events) {
    if (option != OPT_COM_PORT || before == after) return;
    ComPortEvent e;
    if (after == OptionState::YES) e.kind = ComPortEvent::ENABLED;
    else if (after == OptionState::NO) e.kind = ComPortEvent::REFUSED;
    else return;
    events.push_back(e);
}

// The server's WILL / WONT about an option it would perform.
void his_offer(TelnetCodec& c, uint8_t option, bool will, std::vector<uint8_t>& out) {
    OptionState& s = c.him[option];
    if (will) {
        switch (s) {
        case OptionState::NO:
            if (we_accept(option)) {
                s = OptionState::YES;
                send3(out, DO, option);
            } else send3(out, DONT, option);
            break;
        case OptionState::WANT_YES: s = OptionState::YES; break;
        case OptionState::WANT_NO: s = OptionState::NO; break; // it answered our DONT wrongly; leave it off
        case OptionState::YES: break;
        }
    } else {
        switch (s) {
        case OptionState::YES:
            s = OptionState::NO;
            send3(out, DONT, option);
            break;
        case OptionState::WANT_YES:
        case OptionState::WANT_NO: s = OptionState::NO; break;
        case OptionState::NO: break;
        }
    }
}

// The server's DO / DONT about an option we would perform.
void his_request(TelnetCodec& c, uint8_t option, bool do_it, std::vector<uint8_t>& out,
                 std::vector<ComPortEvent>& events) {
    OptionState& s = c.us[option];
    OptionState before = s;
    if (do_it) {
        switch (s) {
        case OptionState::NO:
            if (we_perform(option)) {
                s = OptionState::YES;
                send3(out, WILL, option);
            } else send3(out, WONT, option);
            break;
        case OptionState::WANT_YES: s = OptionState::YES; break;
        case OptionState::WANT_NO: s = OptionState::NO; break;
        case OptionState::YES: break;
        }
    } else {
        switch (s) {
        case OptionState::YES:
            s = OptionState::NO;
            send3(out, WONT, option);
            break;
        case OptionState::WANT_YES:
        case OptionState::WANT_NO: s = OptionState::NO; break;
        case OptionState::NO: break;
        }
    }
    note_com_port(before, s, option, events);
}

void put_escaped(std::vector<uint8_t>& out, uint8_t byte) {
    out.push_back(byte);
    if (byte == IAC) out.push_back(IAC);
}

void subnegotiation_done(TelnetCodec& c, std::vector<uint8_t>& out, std::vector<ComPortEvent>& events) {
    // Only the COM-PORT option's, and only while it is on; a truncated one
    // is dropped rather than read wrong.
    if (c.sb_option != OPT_COM_PORT || c.us[OPT_COM_PORT] != OptionState::YES) return;
    if (c.sb_overflow || c.sb_length == 0) return;
    uint8_t code = c.sb[0];
    if (code < comport::SERVER_REPLY) return; // a client's command: not for us to take
    if (code == comport::SIGNATURE + comport::SERVER_REPLY && c.sb_length == 1) {
        // The server asks who we are.
        static const char NAME[] = "orv";
        out.insert(out.end(), {IAC, SB, OPT_COM_PORT, comport::SIGNATURE});
        for (const char* p = NAME; *p; ++p) put_escaped(out, (uint8_t)*p);
        out.insert(out.end(), {IAC, SE});
        return;
    }
    ComPortEvent e;
    e.kind = ComPortEvent::REPLY;
    e.code = code;
    size_t n = c.sb_length - 1;
    e.length = (uint8_t)(n > 4 ? 4 : n);
    for (size_t i = 0; i < e.length; ++i) e.value = e.value << 8 | c.sb[1 + i];
    events.push_back(e);
}

} // namespace

void telnet_start(TelnetCodec& codec, std::vector<uint8_t>& out) {
    codec = TelnetCodec{};
    codec.us[OPT_COM_PORT] = OptionState::WANT_YES;
    codec.us[OPT_BINARY] = OptionState::WANT_YES;
    codec.him[OPT_BINARY] = OptionState::WANT_YES;
    send3(out, WILL, OPT_COM_PORT);
    send3(out, WILL, OPT_BINARY);
    send3(out, DO, OPT_BINARY);
}

size_t telnet_receive(TelnetCodec& c, const uint8_t* in, size_t n, uint8_t* data, std::vector<uint8_t>& out,
                      std::vector<ComPortEvent>& events) {
    size_t count = 0;
    for (size_t i = 0; i < n; ++i) {
        uint8_t b = in[i];
        switch (c.rx) {
        case TelnetCodec::Rx::DATA:
            if (b == IAC) {
                c.rx = TelnetCodec::Rx::IAC;
                break;
            }
            data[count++] = b;
            // Without binary transmission the server sends CR as CR NUL.
            if (b == '\r' && c.him[OPT_BINARY] != OptionState::YES) c.rx = TelnetCodec::Rx::CR;
            break;
        case TelnetCodec::Rx::CR:
            c.rx = TelnetCodec::Rx::DATA;
            if (b == 0) break;
            --i; // anything else is read afresh
            break;
        case TelnetCodec::Rx::IAC:
            c.rx = TelnetCodec::Rx::DATA;
            if (b == IAC) data[count++] = IAC;
            else if (b == WILL || b == WONT || b == DO || b == DONT) {
                c.verb = b;
                c.rx = TelnetCodec::Rx::VERB;
            } else if (b == SB) c.rx = TelnetCodec::Rx::SB_OPTION;
            // NOP, DM, BRK, IP, AO, AYT, EC, EL, GA and a stray SE mean
            // nothing to a serial line.
            break;
        case TelnetCodec::Rx::VERB:
            c.rx = TelnetCodec::Rx::DATA;
            if (c.verb == WILL || c.verb == WONT) his_offer(c, b, c.verb == WILL, out);
            else his_request(c, b, c.verb == DO, out, events);
            break;
        case TelnetCodec::Rx::SB_OPTION:
            c.sb_option = b;
            c.sb_length = 0;
            c.sb_overflow = false;
            c.rx = TelnetCodec::Rx::SB_DATA;
            break;
        case TelnetCodec::Rx::SB_DATA:
            if (b == IAC) {
                c.rx = TelnetCodec::Rx::SB_IAC;
                break;
            }
            if (c.sb_length < sizeof c.sb) c.sb[c.sb_length++] = b;
            else c.sb_overflow = true;
            break;
        case TelnetCodec::Rx::SB_IAC:
            if (b == IAC) {
                if (c.sb_length < sizeof c.sb) c.sb[c.sb_length++] = IAC;
                else c.sb_overflow = true;
                c.rx = TelnetCodec::Rx::SB_DATA;
            } else if (b == SE) {
                c.rx = TelnetCodec::Rx::DATA;
                subnegotiation_done(c, out, events);
            } else {
                // An unterminated subnegotiation: drop it, take the command.
                c.rx = TelnetCodec::Rx::IAC;
                --i;
            }
            break;
        }
    }
    return count;
}

void telnet_send_data(const TelnetCodec& codec, uint8_t byte, std::vector<uint8_t>& out) {
    put_escaped(out, byte);
    if (byte == '\r' && codec.us[OPT_BINARY] != OptionState::YES) out.push_back(0);
}

void comport_command(uint8_t code, uint32_t value, unsigned length, std::vector<uint8_t>& out) {
    out.insert(out.end(), {IAC, SB, OPT_COM_PORT, code});
    for (unsigned i = length; i > 0; --i) put_escaped(out, (uint8_t)(value >> (8 * (i - 1))));
    out.insert(out.end(), {IAC, SE});
}

bool comport_enabled(const TelnetCodec& codec) { return codec.us[OPT_COM_PORT] == OptionState::YES; }

} // namespace host
