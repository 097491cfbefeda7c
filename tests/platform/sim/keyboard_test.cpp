// Keystrokes through IRQ 1 and the BIOS handler, DOS break handling and the
// console key calls, key text and host input.
#include <gtest/gtest.h>

#include <unistd.h>
#include <vector>

#include "base/hardware.h"
#include "platform/sim/console_sim.h"
#include "platform/sim/keyboard.h"
#include "platform/sim/machine.h"
#include "host/terminal/key_text.h"
#include "host/terminal/key_reader.h"
#include "base/console.h"

namespace {

// Drives the simulated keyboard from a typed string or raw scan codes through IRQ 1 to the BIOS
// key buffer, and then through the console calls that read it. The usual test queues strokes with
// keys_of, lets virtual time pass in settle, and compares the words left in the buffer or the
// bytes read. The handlers record what they saw in file-level variables, which the fixture resets
// along with the machine, so each fixture test starts from an empty keyboard.
constexpr uint64_t MS = 1000000;

// A parse failure is reported without stopping the test, so the caller still gets whatever was
// parsed up to then, possibly nothing.
std::vector<sim::Keystroke> keys_of(const std::string& text) {
    std::vector<sim::Keystroke> k;
    std::string error;
    EXPECT_TRUE(host::parse_keys(text, k, error)) << error;
    return k;
}

// Runs until the typing queue is empty, giving up after 10 s of virtual time, as happens when a
// full buffer keeps strokes queued. The extra 50 ms always runs in full, because its condition is
// never true, and leaves time for scan codes still on their way.
void settle() {
    sim::run_until([] { return sim::keyboard_queued() == 0; }, 10000 * MS);
    sim::run_until([] { return false; }, 50 * MS);
}

// Peeks without removing anything, so later comparisons in the same test still see the earlier
// keys.
std::vector<uint16_t> buffer() {
    std::vector<uint16_t> v;
    for (unsigned i = 0; i < sim::bios_key_count(); ++i) v.push_back(sim::bios_key_peek(i));
    return v;
}

unsigned discarded = 0;
// Stands in for the BIOS handler: it reads the scan code from port 0x60 when status bit 0 says one
// is there, and drops it. The EOI at port 0x20 is still needed, or IRQ 1 would stay in service and
// block the next scan code.
void discarding_keyboard_isr() {
    if (port_in(0x64) & 1) {
        port_in(0x60);
        ++discarded;
    }
    port_out(0x20, 0x20);
}

int break_calls = 0;
int break_result = 1;
// Runs from inside console_key_waiting and calls it again while draining, which relies on the
// break handler not being re-entered. A result of 0 ends the program; 1 lets it go on.
int draining_break_handler() {
    ++break_calls;
    while (console_key_waiting()) console_read_key();
    return break_result;
}

class Keyboard : public ::testing::Test {
protected:
    void SetUp() override {
        sim::machine_reset(sim::MachineConfig{});
        break_calls = 0;
        break_result = 1;
        discarded = 0;
    }
};

TEST_F(Keyboard, KeystrokesBecomeBiosKeys) {
    struct Case {
        const char* text;
        uint16_t word; // scan << 8 | character
    };
    const Case cases[] = {
        {"a", 0x1E61},    {"A", 0x1E41},       {"!", 0x0221},     {"y", 0x1579},       {"N", 0x314E},
        {"\r", 0x1C0D},   {"{enter}", 0x1C0D}, {"{esc}", 0x011B}, {"\x03", 0x2E03},    {"{ctrl-c}", 0x2E03},
        {"{f1}", 0x3B00}, {"{f10}", 0x4400},   {"{up}", 0x4800},  {"{alt-x}", 0x2D00}, {"\t", 0x0F09},
        {" ", 0x3920},    {"{{", 0x1A7B},      {"~", 0x297E},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Starts each case on a fresh machine, so the buffer holds this case's word alone.
        SetUp();
        sim::keyboard_type(keys_of(c.text));
        settle();
        EXPECT_EQ(buffer(), std::vector<uint16_t>{c.word});
        EXPECT_EQ(sim::bios_shift_flags(), 0) << "modifiers are released again";
    }
}

TEST_F(Keyboard, KeysGoThroughIrq1AndVector9) {
    set_vector(0x09, discarding_keyboard_isr);
    sim::keyboard_type(keys_of("ab"));
    settle();
    EXPECT_EQ(sim::bios_key_count(), 0u) << "the BIOS handler was not on vector 9";
    EXPECT_EQ(discarded, 4u) << "two make and two break codes";
    EXPECT_EQ(sim::bios_shift_flags(), 0);
    set_vector(0x09, sim::bios_keyboard_isr);
    // The 'a' and 'b' were already taken from port 0x60, so only 'c' (0x2E63) can show up now.
    sim::keyboard_type(keys_of("c"));
    settle();
    EXPECT_EQ(buffer(), std::vector<uint16_t>{0x2E63}) << "keys pressed while replaced are not kept";
    // With IRQ 1 masked nothing reaches the buffer until it is let through.
    port_out(0x21, (uint8_t)(port_in(0x21) | 0x02));
    sim::keyboard_type(keys_of("d"));
    sim::run_until([] { return false; }, 100 * MS);
    // The single key counted is the earlier 'c'; 'd' is held back by the mask.
    EXPECT_EQ(sim::bios_key_count(), 1u);
    port_out(0x21, (uint8_t)(port_in(0x21) & ~0x02));
    settle();
    EXPECT_EQ(buffer(), (std::vector<uint16_t>{0x2E63, 0x2064}));
}

TEST_F(Keyboard, ShiftStateFollowsScanCodes) {
    // Steps build on each other without a reset: flags and keys are the totals so far. A break
    // code is the make code plus 0x80, so 0x2A presses left Shift and 0xAA releases it. With Caps
    // Lock on, 0x1E gives 'A' (0x1E41), and adding Shift turns it back into 'a' (0x1E61).
    struct Step {
        std::vector<uint8_t> scans;
        uint8_t flags;
        std::vector<uint16_t> keys;
    };
    const Step steps[] = {
        {{0x2A}, sim::KB_LEFT_SHIFT, {}},
        {{0x1E, 0x9E}, sim::KB_LEFT_SHIFT, {0x1E41}},
        {{0x36}, sim::KB_LEFT_SHIFT | sim::KB_RIGHT_SHIFT, {0x1E41}},
        {{0xAA, 0xB6}, 0, {0x1E41}},
        {{0x3A, 0xBA, 0x1E, 0x9E}, sim::KB_CAPS_LOCK, {0x1E41, 0x1E41}},
        {{0x2A, 0x1E, 0x9E, 0xAA}, sim::KB_CAPS_LOCK, {0x1E41, 0x1E41, 0x1E61}},
        {{0x3A, 0xBA, 0x1D}, sim::KB_CTRL, {0x1E41, 0x1E41, 0x1E61}},
        {{0x38}, sim::KB_CTRL | sim::KB_ALT, {0x1E41, 0x1E41, 0x1E61}},
        {{0xB8, 0x9D, 0x02, 0x82}, 0, {0x1E41, 0x1E41, 0x1E61, 0x0231}},
    };
    int n = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(n++);
        sim::keyboard_send_scans(s.scans);
        settle();
        EXPECT_EQ(sim::bios_shift_flags(), s.flags);
        EXPECT_EQ(buffer(), s.keys);
    }
}

TEST_F(Keyboard, BufferHoldsFifteenAndTypistWaitsForRoom) {
    sim::keyboard_type(keys_of("abcdefghijklmnopqrst"));
    settle();
    // One slot of the ring stays free, since a completely filled ring would look empty. Of 20 keys
    // 15 fit, which leaves 5 queued.
    EXPECT_EQ(sim::bios_key_count(), sim::BIOS_KEY_SLOTS - 1);
    EXPECT_EQ(sim::keyboard_queued(), 5u) << "the rest waits for room instead of being lost";
    std::string got;
    while (got.size() < 20) got += (char)console_read_key();
    EXPECT_EQ(got, "abcdefghijklmnopqrst");
}

TEST_F(Keyboard, CtrlBreakEmptiesBufferAndCallsHandlerAtNextCheck) {
    console_set_break_handler(draining_break_handler);
    sim::keyboard_type(keys_of("abc{break}"));
    settle();
    EXPECT_TRUE(sim::bios_break_flag());
    EXPECT_EQ(buffer(), std::vector<uint16_t>{0x0000}) << "emptied, then the zero word";
    EXPECT_EQ(break_calls, 0) << "DOS acts at its next check, not in the interrupt";
    EXPECT_FALSE(console_key_waiting());
    EXPECT_EQ(break_calls, 1);
    EXPECT_FALSE(sim::bios_break_flag());
    EXPECT_EQ(sim::bios_key_count(), 0u);
    // The count survives the check that clears the flag.
    EXPECT_EQ(sim::bios_break_count(), 1u);
}

TEST_F(Keyboard, CtrlCAtHeadIsABreakForKeyWaitingOnly) {
    console_set_break_handler(draining_break_handler);
    sim::keyboard_type(keys_of("\x03xy"));
    settle();
    EXPECT_FALSE(console_key_waiting()) << "the handler drained the rest";
    EXPECT_EQ(break_calls, 1);
    // 07h has no break test: a Ctrl-C is just a character to it.
    sim::keyboard_type(keys_of("\x03"));
    settle();
    EXPECT_EQ(console_read_key(), 0x03);
    EXPECT_EQ(break_calls, 1);
}

int nested_waiting = -1;
// Checks for a key from within the break handler. The nested check must report the second Ctrl-C
// as an ordinary waiting key instead of calling the handler again.
int handler_that_checks_again() {
    ++break_calls;
    nested_waiting = console_key_waiting() ? 1 : 0; // the second Ctrl-C is still there
    while (console_key_waiting()) console_read_key();
    return 1;
}

TEST_F(Keyboard, BreakHandlerIsNotReentered) {
    console_set_break_handler(handler_that_checks_again);
    sim::keyboard_type(keys_of("\x03\x03"));
    settle();
    EXPECT_FALSE(console_key_waiting());
    EXPECT_EQ(break_calls, 1);
    EXPECT_EQ(nested_waiting, 1);
}

TEST_F(Keyboard, HandlerSayingStopEndsTheProgram) {
    bool ended = false;
    // Throwing carries control out of console_key_waiting and back to the test, where a real
    // termination would not return.
    sim::dos_set_terminate([&] {
        ended = true;
        throw 1;
    });
    break_result = 0;
    console_set_break_handler(draining_break_handler);
    sim::keyboard_type(keys_of("{break}"));
    settle();
    EXPECT_THROW(console_key_waiting(), int);
    EXPECT_TRUE(ended);
    // The callback refers to the local variable ended, so it is removed before that goes out of
    // scope.
    sim::dos_set_terminate(nullptr);
}

TEST_F(Keyboard, ReadKeyGivesExtendedKeysInTwoParts) {
    sim::keyboard_type(keys_of("{f1}q{down}"));
    std::vector<uint8_t> got;
    // Five reads cover three keys: F1 and cursor-down take two each, a zero and then the scan
    // code, while 'q' takes one.
    for (int i = 0; i < 5; ++i) got.push_back(console_read_key());
    EXPECT_EQ(got, (std::vector<uint8_t>{0x00, 0x3B, 'q', 0x00, 0x50}));
    EXPECT_FALSE(console_key_waiting());
}

TEST_F(Keyboard, CtrlBreakReadsAsCtrlCWithoutBreakTest) {
    console_set_break_handler(draining_break_handler);
    sim::keyboard_type(keys_of("{break}y"));
    // No settle is needed, as the read itself runs the machine until a key arrives. It also clears
    // the break flag without calling the handler.
    EXPECT_EQ(console_read_key(), 0x03);
    EXPECT_EQ(console_read_key(), 'y');
    EXPECT_EQ(break_calls, 0);
    EXPECT_FALSE(sim::bios_break_flag());
}

TEST_F(Keyboard, ReadKeyWaitsForATimedKey) {
    sim::keyboard_type_at(3000 * MS, keys_of("z")[0]);
    EXPECT_EQ(console_read_key(), 'z');
    EXPECT_GE(sim::now_ns(), 3000 * MS);
}

TEST_F(Keyboard, EndOfInputGivesOneNThenNothing) {
    sim::keyboard_type(keys_of("y"));
    sim::keyboard_end_of_input();
    sim::keyboard_type(keys_of("q")); // after the end: ignored
    settle();
    // Two more seconds would bring out a second N if the end of input were reported repeatedly.
    sim::run_until([] { return false; }, 2000 * MS);
    EXPECT_EQ(buffer(), (std::vector<uint16_t>{0x1579, 0x314E}));
    EXPECT_EQ(sim::keyboard_queued(), 0u);
}

TEST_F(Keyboard, HostInputFromAPipe) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const char bytes[] = "y\x03\n\x1b[A";
    // The array's terminating NUL is left out, so six bytes go into the pipe.
    ASSERT_EQ(write(fds[1], bytes, sizeof bytes - 1), (ssize_t)(sizeof bytes - 1));
    // Closing the write end is what lets the reader see the end of input after those bytes, and so
    // produce the final N.
    close(fds[1]);
    host::key_reader_start(fds[0]);
    settle();
    EXPECT_EQ(buffer(), (std::vector<uint16_t>{})) << "nothing is typed before the program asks";
    // Each read asks for the next key: y, Ctrl-C, Enter, the cursor-up key
    // (NUL, then its scan code), then the N of the input's end.
    for (uint8_t want : {(uint8_t)'y', (uint8_t)0x03, (uint8_t)'\r', (uint8_t)0x00, (uint8_t)0x48, (uint8_t)'N'})
        EXPECT_EQ(console_read_key(), want);
    // The reader is stopped before its descriptor is closed, so it cannot read from a closed one.
    host::key_reader_stop();
    close(fds[0]);
}

TEST_F(Keyboard, HostInputEmptyGivesN) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[1]);
    host::key_reader_start(fds[0]);
    EXPECT_EQ(console_read_key(), 'N');
    host::key_reader_stop();
    close(fds[0]);
}

TEST(KeyText, Errors) {
    // In turn: an unknown name, a function key out of range, a modifier without a key, an unclosed
    // brace and a byte outside ASCII.
    for (const char* bad : {"{nope}", "{f13}", "{ctrl-}", "{break", "\x80"}) {
        SCOPED_TRACE(bad);
        std::vector<sim::Keystroke> k;
        std::string error;
        EXPECT_FALSE(host::parse_keys(bad, k, error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(Console, BreakCheckingState) {
    // This test does not use the fixture, so it resets the machine itself; checking is on after a
    // reset.
    sim::machine_reset(sim::MachineConfig{});
    EXPECT_TRUE(sim::dos_break_checking());
    console_set_break_checking(false);
    EXPECT_FALSE(sim::dos_break_checking());
    console_set_break_checking(true);
    EXPECT_TRUE(sim::dos_break_checking());
}

} // namespace
