// The Telnet side of a remote serial port, as bytes: what a server sends,
// what comes out as data, what is answered. Wire bytes are written out here
// as numbers, apart from the codec's own names for them.
#include <gtest/gtest.h>

#include <vector>

#include "host/lines/telnet_com_port.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Fed {
    Bytes data, answer;
    std::vector<host::ComPortEvent> events;
};

Fed feed(host::TelnetCodec& c, const Bytes& in) {
    Fed f;
    f.data.resize(in.size());
    f.data.resize(host::telnet_receive(c, in.data(), in.size(), f.data.data(), f.answer, f.events));
    return f;
}

// A codec that has sent its opening requests, and the server that agreed
// to all of them, as ser2net does.
host::TelnetCodec agreed() {
    host::TelnetCodec c;
    Bytes opening;
    host::telnet_start(c, opening);
    feed(c, {255, 253, 44, 255, 253, 0, 255, 251, 0});
    return c;
}

TEST(TelnetCodec, OpensByOfferingTheComPortOptionAndBinaryBothWays) {
    host::TelnetCodec c;
    Bytes out;
    host::telnet_start(c, out);
    EXPECT_EQ(out, (Bytes{255, 251, 44, 255, 251, 0, 255, 253, 0}));
    EXPECT_FALSE(host::comport_enabled(c));
}

// ser2net 4.3's opening, byte for byte as it sends it on a connection,
// then what a server could send later: each answered at most once, and an
// answer never answered again.
TEST(TelnetCodec, NegotiatesWithoutLoops) {
    struct Step {
        Bytes from_server;
        Bytes answer;
        int enabled; // -1: no event, 0: REFUSED, 1: ENABLED
    } steps[] = {
        {{255, 251, 3}, {255, 253, 3}, -1},   // WILL SGA: taken
        {{255, 253, 3}, {255, 251, 3}, -1},   // DO SGA: done
        {{255, 251, 1}, {255, 254, 1}, -1},   // WILL ECHO: refused
        {{255, 254, 1}, {}, -1},              // DONT ECHO: it is off already
        {{255, 253, 0}, {}, -1},              // DO BINARY: the answer to our WILL
        {{255, 251, 0}, {}, -1},              // WILL BINARY: the answer to our DO
        {{255, 253, 44}, {}, 1},              // DO COM-PORT: the answer to our WILL
        {{255, 253, 44}, {}, -1},             // again: nothing
        {{255, 251, 3}, {}, -1},              // WILL SGA again: on already
        {{255, 253, 24}, {255, 252, 24}, -1}, // DO TERMINAL-TYPE: refused
        {{255, 252, 24}, {}, -1},             // WONT TERMINAL-TYPE: off already
        {{255, 251, 31}, {255, 254, 31}, -1}, // WILL NAWS: refused
        {{255, 252, 3}, {255, 254, 3}, -1},   // WONT SGA while on: acknowledged once
        {{255, 252, 3}, {}, -1},              // ... and not again
        {{255, 254, 44}, {255, 252, 44}, 0},  // DONT COM-PORT while on: withdrawn
    };
    host::TelnetCodec c;
    Bytes opening;
    host::telnet_start(c, opening);
    int i = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(i++);
        Fed f = feed(c, s.from_server);
        EXPECT_TRUE(f.data.empty());
        EXPECT_EQ(f.answer, s.answer);
        if (s.enabled < 0) {
            EXPECT_TRUE(f.events.empty());
        } else {
            ASSERT_EQ(f.events.size(), 1u);
            EXPECT_EQ(f.events[0].kind, s.enabled ? host::ComPortEvent::ENABLED : host::ComPortEvent::REFUSED);
        }
    }
    EXPECT_FALSE(host::comport_enabled(c));
}

TEST(TelnetCodec, AServerThatRefusesTheOptionIsNotAnsweredBack) {
    host::TelnetCodec c;
    Bytes opening;
    host::telnet_start(c, opening);
    Fed f = feed(c, {255, 254, 44});
    EXPECT_TRUE(f.answer.empty());
    ASSERT_EQ(f.events.size(), 1u);
    EXPECT_EQ(f.events[0].kind, host::ComPortEvent::REFUSED);
    EXPECT_FALSE(host::comport_enabled(c));
}

// What reaches the UART from the stream, and what the server said.
TEST(TelnetCodec, DataComesOutWithCommandsTakenOut) {
    struct Case {
        const char* what;
        Bytes in, data, answer;
        std::vector<std::pair<uint8_t, uint32_t>> replies; // code, value
    } cases[] = {
        {.what = "an escaped 0xFF",
         .in = {0x41, 255, 255, 0x42, 255, 255},
         .data = {0x41, 255, 0x42, 255},
         .answer = {},
         .replies = {}},
        {.what = "NOP, GA, DM, AYT, BRK, IP, AO, EC, EL",
         .in = {1, 255, 241, 2, 255, 249, 255, 242, 255, 246, 255, 243, 255, 244, 255, 245, 255, 247, 255, 248, 3},
         .data = {1, 2, 3},
         .answer = {},
         .replies = {}},
        {.what = "CR NUL in binary mode", .in = {13, 0, 10}, .data = {13, 0, 10}, .answer = {}, .replies = {}},
        {.what = "another option's subnegotiation",
         .in = {7, 255, 250, 24, 1, 255, 240, 8},
         .data = {7, 8},
         .answer = {},
         .replies = {}},
        {.what = "the rate confirmed, a 0xFF among its value bytes",
         .in = {255, 250, 44, 101, 0, 0, 255, 255, 0, 255, 240},
         .data = {},
         .answer = {},
         .replies = {{101, 0xFF00}}},
        {.what = "19,200 confirmed",
         .in = {255, 250, 44, 101, 0, 0, 0x4B, 0, 255, 240},
         .data = {},
         .answer = {},
         .replies = {{101, 19200}}},
        {.what = "line and modem state",
         .in = {255, 250, 44, 106, 0x60, 255, 240, 255, 250, 44, 107, 0xB0, 255, 240},
         .data = {},
         .answer = {},
         .replies = {{106, 0x60}, {107, 0xB0}}},
        {.what = "a client's command sent back is not an answer",
         .in = {255, 250, 44, 1, 0, 0, 0x4B, 0, 255, 240},
         .data = {},
         .answer = {},
         .replies = {}},
        {.what = "an unterminated subnegotiation gives way to the next command",
         .in = {255, 250, 44, 101, 0, 255, 251, 1, 9},
         .data = {9},
         .answer = {255, 254, 1},
         .replies = {}},
        {.what = "an overlong subnegotiation is dropped whole",
         .in = {255, 250, 44, 101, 1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14,  15,  16,
                17,  18,  19, 20,  21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 255, 240, 0x55},
         .data = {0x55},
         .answer = {},
         .replies = {}},
        {.what = "the server asks who we are",
         .in = {255, 250, 44, 100, 255, 240},
         .data = {},
         .answer = {255, 250, 44, 0, 'o', 'r', 'v', 255, 240},
         .replies = {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        host::TelnetCodec whole = agreed();
        Fed f = feed(whole, k.in);
        EXPECT_EQ(f.data, k.data);
        EXPECT_EQ(f.answer, k.answer);
        std::vector<std::pair<uint8_t, uint32_t>> replies;
        for (const host::ComPortEvent& e : f.events) {
            EXPECT_EQ(e.kind, host::ComPortEvent::REPLY);
            replies.emplace_back(e.code, e.value);
        }
        EXPECT_EQ(replies, k.replies);
        // The same bytes one at a time, as TCP may cut them, read the same.
        host::TelnetCodec split = agreed();
        Fed g;
        for (uint8_t b : k.in) {
            Fed one = feed(split, {b});
            g.data.insert(g.data.end(), one.data.begin(), one.data.end());
            g.answer.insert(g.answer.end(), one.answer.begin(), one.answer.end());
            g.events.insert(g.events.end(), one.events.begin(), one.events.end());
        }
        EXPECT_EQ(g.data, f.data);
        EXPECT_EQ(g.answer, f.answer);
        EXPECT_EQ(g.events.size(), f.events.size());
    }
}

// Before the server has agreed, its COM-PORT subnegotiations mean nothing.
TEST(TelnetCodec, ComPortAnswersCountOnlyOnceTheOptionIsOn) {
    host::TelnetCodec c;
    Bytes opening;
    host::telnet_start(c, opening);
    Fed f = feed(c, {255, 250, 44, 101, 0, 0, 0x4B, 0, 255, 240});
    EXPECT_TRUE(f.events.empty());
}

// A server that keeps the NVT's line ends (no binary mode): CR NUL is CR,
// and our CR goes as CR NUL; with binary mode on, bytes pass as they are.
TEST(TelnetCodec, LineEndsWithoutBinaryMode) {
    host::TelnetCodec c;
    Bytes opening;
    host::telnet_start(c, opening);
    Fed f = feed(c, {255, 253, 44, 255, 252, 0, 255, 254, 0, 13, 0, 65, 13, 10, 13, 13, 0});
    EXPECT_EQ(f.data, (Bytes{13, 65, 13, 10, 13, 13}));
    Bytes out;
    host::telnet_send_data(c, 13, out);
    host::telnet_send_data(c, 255, out);
    EXPECT_EQ(out, (Bytes{13, 0, 255, 255}));

    host::TelnetCodec b = agreed();
    out.clear();
    host::telnet_send_data(b, 13, out);
    host::telnet_send_data(b, 0, out);
    host::telnet_send_data(b, 255, out);
    EXPECT_EQ(out, (Bytes{13, 0, 255, 255}));
    out.clear();
    host::telnet_send_data(b, 13, out);
    EXPECT_EQ(out, (Bytes{13}));
}

TEST(TelnetCodec, CommandsOnTheWire) {
    struct Case {
        uint8_t code;
        uint32_t value;
        unsigned length;
        Bytes wire;
    } cases[] = {
        {host::comport::SET_BAUDRATE, 115200, 4, {255, 250, 44, 1, 0, 1, 0xC2, 0, 255, 240}},
        {host::comport::SET_BAUDRATE, 0xFF00FF, 4, {255, 250, 44, 1, 0, 255, 255, 0, 255, 255, 255, 240}},
        {host::comport::SET_DATASIZE, 8, 1, {255, 250, 44, 2, 8, 255, 240}},
        {host::comport::SET_PARITY, host::comport::PARITY_NONE, 1, {255, 250, 44, 3, 1, 255, 240}},
        {host::comport::SET_PARITY, host::comport::PARITY_SPACE, 1, {255, 250, 44, 3, 5, 255, 240}},
        {host::comport::SET_STOPSIZE, host::comport::STOPSIZE_2, 1, {255, 250, 44, 4, 2, 255, 240}},
        {host::comport::SET_CONTROL, host::comport::CONTROL_NO_FLOW, 1, {255, 250, 44, 5, 1, 255, 240}},
        {host::comport::SET_CONTROL, host::comport::CONTROL_DTR_ON, 1, {255, 250, 44, 5, 8, 255, 240}},
        {host::comport::SET_CONTROL, host::comport::CONTROL_DTR_OFF, 1, {255, 250, 44, 5, 9, 255, 240}},
        {host::comport::SET_CONTROL, host::comport::CONTROL_RTS_ON, 1, {255, 250, 44, 5, 11, 255, 240}},
        {host::comport::SET_CONTROL, host::comport::CONTROL_RTS_OFF, 1, {255, 250, 44, 5, 12, 255, 240}},
    };
    for (const Case& k : cases) {
        Bytes out;
        host::comport_command(k.code, k.value, k.length, out);
        EXPECT_EQ(out, k.wire) << (unsigned)k.code << " " << k.value;
    }
}

} // namespace
