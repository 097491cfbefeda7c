// The Telnet side of a remote serial port: option negotiation, the
// COM-PORT option's subnegotiations, IAC escaping. Bytes in, data bytes and
// events out; the bytes to send are appended to a buffer the caller writes.
// No sockets or clocks here.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace host {

namespace telnet {
constexpr uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250;
constexpr uint8_t GA = 249, EL = 248, EC = 247, AYT = 246, AO = 245, IP = 244, BRK = 243, DM = 242, NOP = 241, SE = 240;
constexpr uint8_t OPT_BINARY = 0, OPT_ECHO = 1, OPT_SGA = 3, OPT_COM_PORT = 44;
} // namespace telnet

// COM-PORT option commands, client to server; the server answers with the
// same command plus SERVER_REPLY.
namespace comport {
constexpr uint8_t SIGNATURE = 0, SET_BAUDRATE = 1, SET_DATASIZE = 2, SET_PARITY = 3, SET_STOPSIZE = 4, SET_CONTROL = 5,
                  NOTIFY_LINESTATE = 6, NOTIFY_MODEMSTATE = 7, FLOWCONTROL_SUSPEND = 8, FLOWCONTROL_RESUME = 9,
                  SET_LINESTATE_MASK = 10, SET_MODEMSTATE_MASK = 11, PURGE_DATA = 12;
constexpr uint8_t SERVER_REPLY = 100;
// Values of SET-PARITY, SET-STOPSIZE and SET-CONTROL.
constexpr uint8_t PARITY_NONE = 1, PARITY_ODD = 2, PARITY_EVEN = 3, PARITY_MARK = 4, PARITY_SPACE = 5;
constexpr uint8_t STOPSIZE_1 = 1, STOPSIZE_2 = 2;
constexpr uint8_t CONTROL_NO_FLOW = 1, CONTROL_DTR_ON = 8, CONTROL_DTR_OFF = 9, CONTROL_RTS_ON = 11,
                  CONTROL_RTS_OFF = 12;
} // namespace comport

// What the server told us, besides data.
struct ComPortEvent {
    enum Kind : uint8_t {
        ENABLED, // the server agreed: commands may be sent from now on
        REFUSED, // the server refused the option, or withdrew it
        REPLY,   // a COM-PORT subnegotiation from the server (code 100 and up)
    };
    Kind kind = REPLY;
    uint8_t code = 0;   // REPLY: the server's command code
    uint32_t value = 0; // REPLY: its value bytes, big-endian (up to four)
    uint8_t length = 0; // REPLY: how many value bytes there were
};

// One end's view of one option (the Q method: never answer an answer).
enum class OptionState : uint8_t { NO, YES, WANT_NO, WANT_YES };

struct TelnetCodec {
    enum class Rx : uint8_t { DATA, IAC, VERB, SB_OPTION, SB_DATA, SB_IAC, CR };
    Rx rx = Rx::DATA;
    uint8_t verb = 0;
    OptionState us[256] = {};  // options this end performs (our WILL)
    OptionState him[256] = {}; // options the server performs (its WILL)
    uint8_t sb_option = 0;
    uint8_t sb[32] = {};
    size_t sb_length = 0;
    bool sb_overflow = false;
};

// A fresh codec, and our opening requests: we will do the COM-PORT option
// and binary transmission, and ask the server for binary transmission.
void telnet_start(TelnetCodec& codec, std::vector<uint8_t>& out);
// Takes n received bytes; writes the data bytes among them to data (room
// for n) and returns how many. Answers to the server go to out, what it
// said to events.
size_t telnet_receive(TelnetCodec& codec, const uint8_t* in, size_t n, uint8_t* data, std::vector<uint8_t>& out,
                      std::vector<ComPortEvent>& events);
// One data byte for the server, escaped as the stream's mode needs.
void telnet_send_data(const TelnetCodec& codec, uint8_t byte, std::vector<uint8_t>& out);
// A COM-PORT command with a value of length bytes (big-endian).
void comport_command(uint8_t code, uint32_t value, unsigned length, std::vector<uint8_t>& out);
bool comport_enabled(const TelnetCodec& codec);

} // namespace host
