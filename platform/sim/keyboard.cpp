// Keyboard, keyboard controller and the BIOS keyboard handler.
#include "platform/sim/keyboard.h"

#include <deque>

#include "base/hardware.h"
#include "platform/sim/machine.h"
#include "platform/sim/pic.h"

namespace sim {

namespace {

// Waited before each byte enters the controller's output buffer, and the next wait starts only
// once that byte is read, so a shifted key of four bytes takes at least 4 ms to arrive.
constexpr uint64_t SCAN_GAP_NS = 1000000; // keyboard to controller, per byte
constexpr uint64_t TYPIST_PERIOD_NS = 5000000;
constexpr uint8_t N_SCAN = 0x31;

// The one-byte output buffer and the queue behind it. full goes up and down together with the IRQ
// 1 line, and load_scheduled keeps a second load event from being queued.
struct Kbc {
    uint8_t out = 0;
    bool full = false;
    std::deque<uint8_t> pending; // scan codes still in the keyboard
    bool load_scheduled = false;
};

// Feeds queued keystrokes at a human pace. Once ended is set no more keys are accepted, and a
// single Shift-N follows after the queue has drained.
struct Typist {
    std::deque<Keystroke> queue;
    bool ended = false;
    bool final_n_sent = false;
    bool tick_scheduled = false;
};

// A ring of words, scan code high and character low. head == tail means empty, so one slot stays
// unused and it holds at most BIOS_KEY_SLOTS - 1 keys.
struct BiosKeys {
    uint16_t buffer[BIOS_KEY_SLOTS] = {};
    unsigned head = 0;
    unsigned tail = 0;
    uint8_t flags = 0;
    uint8_t flags2 = 0; // 40:18h: left Ctrl and left Alt held
    uint8_t flags3 = 0; // 40:96h: right Ctrl and right Alt held
    bool e0 = false;
    bool break_flag = false;
    unsigned breaks = 0;
};

Kbc controller;
Typist typist;
BiosKeys bios_keys;
void (*key_source)() = nullptr;

// Characters by scan code, US layout, for 0x00..0x39.
const char NORMAL[] = "\0\x1b"
                      "1234567890-="
                      "\b\t"
                      "qwertyuiop[]"
                      "\r\0"
                      "asdfghjkl;'`"
                      "\0\\"
                      "zxcvbnm,./"
                      "\0*\0 ";
// A NUL where NORMAL has a character means the shifted key has none: Shift-Tab (scan 0x0F) is
// stored as the word 0x0F00.
const char SHIFTED[] = "\0\x1b"
                       "!@#$%^&*()_+"
                       "\b\0"
                       "QWERTYUIOP{}"
                       "\r\0"
                       "ASDFGHJKL:\"~"
                       "\0|"
                       "ZXCVBNM<>?"
                       "\0*\0 ";
constexpr unsigned TABLE_SIZE = 0x3A;
// sizeof counts the closing NUL of the literal, hence the + 1. A missing or extra entry would
// shift the characters of all later scan codes.
static_assert(sizeof(NORMAL) == TABLE_SIZE + 1 && sizeof(SHIFTED) == TABLE_SIZE + 1);

void load_next();

// Called both when bytes are queued and when the output buffer is read. Whichever comes first arms
// the load; the other call finds nothing to do.
void schedule_load() {
    if (controller.load_scheduled || controller.full || controller.pending.empty()) return;
    controller.load_scheduled = true;
    schedule_at(now() + SCAN_GAP_NS, [] {
        controller.load_scheduled = false;
        load_next();
    });
}

void load_next() {
    if (controller.full || controller.pending.empty()) return;
    controller.out = controller.pending.front();
    controller.pending.pop_front();
    controller.full = true;
    // IRQ 1 follows the output-buffer-full line.
    pic_set_line(1, true);
}

uint8_t kbc_read(uint16_t port) {
    // Bit 0 tells that a byte waits, so the status reads 0x15 when full and 0x14 when empty.
    // Reading it leaves the byte and the IRQ line alone.
    if (port == 0x64) return (uint8_t)((controller.full ? 0x01 : 0x00) | 0x04 | 0x10);
    if (controller.full) {
        controller.full = false;
        // Lowering the line here lets load_next raise it afresh, so that each byte makes its own
        // request.
        pic_set_line(1, false);
        note_activity();
        schedule_load();
    }
    // The byte stays in out after the read, so reading port 60h again before the next load returns
    // the same code.
    return controller.out;
}

void kbc_write(uint16_t, uint8_t) {} // controller commands: nothing modelled

// Queues the press and release of a key inside those of its modifiers. Ctrl-Break, for example,
// becomes 1D E0 46 E0 C6 9D.
void send_scans(const Keystroke& k) {
    auto put = [](uint8_t b) { controller.pending.push_back(b); };
    if (k.ctrl) put(0x1D);
    if (k.alt) put(0x38);
    if (k.shift) put(0x2A);
    if (k.extended) put(0xE0);
    put(k.scan);
    if (k.extended) put(0xE0);
    put((uint8_t)(k.scan | 0x80));
    if (k.shift) put(0xAA);
    if (k.alt) put(0xB8);
    if (k.ctrl) put(0x9D);
    schedule_load();
}

void typist_tick();

void typist_wake() {
    if (typist.tick_scheduled) return;
    typist.tick_scheduled = true;
    schedule_at(now() + TYPIST_PERIOD_NS + jitter_ns(TYPIST_PERIOD_NS / 4), typist_tick);
}

void typist_tick() {
    typist.tick_scheduled = false;
    bool more = !typist.queue.empty() || (typist.ended && !typist.final_n_sent);
    if (!more) return;
    // The next key waits until the previous one's bytes have left the controller and the BIOS
    // buffer has room, since store_key would drop it otherwise. If not, the key stays queued and
    // the tick is armed again below.
    if (!controller.full && controller.pending.empty() && !controller.load_scheduled && bios_key_room()) {
        if (!typist.queue.empty()) {
            send_scans(typist.queue.front());
            typist.queue.pop_front();
        } else {
            Keystroke n;
            n.scan = N_SCAN;
            n.shift = true;
            send_scans(n);
            typist.final_n_sent = true;
        }
    }
    // With nothing left to send the ticks stop; keyboard_type or keyboard_end_of_input starts them
    // again.
    if (!typist.queue.empty() || (typist.ended && !typist.final_n_sent)) typist_wake();
}

void store_key(uint8_t ch, uint8_t scan) {
    unsigned next = (bios_keys.tail + 1) % BIOS_KEY_SLOTS;
    if (next == bios_keys.head) return; // full: the BIOS beeps and drops it
    // A plain 'a' (scan 0x1E, character 0x61) becomes 0x1E61.
    bios_keys.buffer[bios_keys.tail] = (uint16_t)(scan << 8 | ch);
    bios_keys.tail = next;
}

// Letters map to 1 to 26, so Ctrl-C gives 0x03, the value the DOS break test looks for. "No such
// key" is 0xFF because 0 is a valid result here.
uint8_t ctrl_char(uint8_t scan, char normal) {
    if (normal >= 'a' && normal <= 'z') return (uint8_t)(normal - 'a' + 1);
    switch (scan) {
    case 0x1C: return 0x0A;
    case 0x0E: return 0x7F;
    case 0x1A: return 0x1B;
    case 0x1B: return 0x1D;
    case 0x2B: return 0x1C;
    case 0x0C: return 0x1F;
    case 0x07: return 0x1E;
    case 0x03: return 0x00; // Ctrl-@ is a NUL key with its scan code
    default: return 0xFF;   // no such key
    }
}

// Takes one byte per call; the E0 prefix is remembered in bios_keys.e0 and applies to the next
// byte only. Modifiers change flags on press and release, while other keys act on the press alone.
void handle_scan(uint8_t code) {
    if (code == 0xE0) {
        bios_keys.e0 = true;
        return;
    }
    bool ext = bios_keys.e0;
    bios_keys.e0 = false;
    bool release = (code & 0x80) != 0;
    uint8_t scan = code & 0x7F;
    auto set = [&](uint8_t bit) {
        if (release) bios_keys.flags = (uint8_t)(bios_keys.flags & ~bit);
        else bios_keys.flags |= bit;
    };
    // Ctrl and Alt: one bit per side, and the bit for either that stays while one is held.
    auto side = [&](uint8_t either, uint8_t left, uint8_t right) {
        uint8_t& own = ext ? bios_keys.flags3 : bios_keys.flags2;
        uint8_t bit = ext ? right : left;
        if (release) own = (uint8_t)(own & ~bit);
        else own |= bit;
        // With both Ctrl keys held, releasing the left one clears its bit in flags2, but the right
        // one's bit in flags3 keeps KB_CTRL set.
        bool held = (bios_keys.flags2 & left) || (bios_keys.flags3 & right);
        bios_keys.flags = held ? (uint8_t)(bios_keys.flags | either) : (uint8_t)(bios_keys.flags & ~either);
    };
    switch (scan) {
    case 0x2A:
        if (!ext) set(KB_LEFT_SHIFT);
        return; // E0 2A: fake shift
    case 0x36: set(KB_RIGHT_SHIFT); return;
    case 0x1D: side(KB_CTRL, KB2_LEFT_CTRL, KB3_RIGHT_CTRL); return;
    case 0x38: side(KB_ALT, KB2_LEFT_ALT, KB3_RIGHT_ALT); return;
    case 0x3A:
        if (!release) bios_keys.flags ^= KB_CAPS_LOCK;
        return;
    case 0x45:
        if (!release) bios_keys.flags ^= KB_NUM_LOCK;
        return;
    default: break;
    }
    if (release) return;
    bool ctrl = (bios_keys.flags & KB_CTRL) != 0;
    bool alt = (bios_keys.flags & KB_ALT) != 0;
    bool shift = (bios_keys.flags & (KB_LEFT_SHIFT | KB_RIGHT_SHIFT)) != 0;
    if (scan == 0x46) {
        if (ctrl) {
            // Ctrl-Break: the buffer is emptied, a zero word stored, and the
            // break noted for DOS (what the BIOS's INT 1Bh handler does).
            bios_keys.head = bios_keys.tail = 0;
            // The buffer was just emptied, so this always fits. The word makes a waiting reader
            // wake up, and break_flag tells it that the zero stands for a break.
            store_key(0, 0);
            bios_keys.break_flag = true;
            ++bios_keys.breaks;
        } else if (!ext) {
            bios_keys.flags ^= KB_SCROLL_LOCK;
        }
        return;
    }
    if (scan == 0x53 && ctrl && alt) return; // no restart on the simulated PC
    if (scan < TABLE_SIZE && !ext && !alt) {
        char normal = NORMAL[scan];
        char shifted = SHIFTED[scan];
        if (ctrl) {
            uint8_t c = ctrl_char(scan, normal);
            if (c != 0xFF) store_key(c, scan);
            return;
        }
        bool upper = shift;
        // Caps Lock reverses Shift for letters only: with it on, Shift-A gives 'a', but Shift-1
        // still gives '!'.
        if ((bios_keys.flags & KB_CAPS_LOCK) && normal >= 'a' && normal <= 'z') upper = !upper;
        char c = upper ? shifted : normal;
        store_key((uint8_t)c, scan);
        return;
    }
    if (ext && scan == 0x1C) {
        // The keypad's Enter carries 0xE0 in place of its scan code, 0xE00D, which tells it from
        // the main Enter's 0x1C0D.
        store_key(ctrl ? 0x0A : 0x0D, 0xE0);
        return;
    }
    if (ext && scan == 0x35) {
        store_key('/', 0xE0);
        return;
    }
    if (!ext && (scan == 0x4A || scan == 0x4E) && !alt) {
        store_key(scan == 0x4A ? '-' : '+', scan);
        return;
    }
    // Scan 0x01 gets here only with Alt or an E0 prefix, as a plain Esc was already stored from
    // the table.
    if (scan == 0x01 || scan == 0x54 || scan == 0x55 || scan == 0x56) return;
    // Function keys, cursor keys, Alt combinations: a NUL character and the scan code.
    store_key(0, scan);
}

} // namespace

// Reading port 60h frees the output buffer and schedules the next byte. The EOI comes last, so
// this key is stored before the 8259A can pass on another IRQ 1.
void bios_keyboard_isr() {
    uint8_t code = port_in(0x60);
    handle_scan(code);
    port_out(0x20, 0x20);
}

void keyboard_reset() {
    // The key source goes too, so a host has to set it again after a reset.
    key_source = nullptr;
    controller = Kbc{};
    typist = Typist{};
    bios_keys = BiosKeys{};
    map_ports(0x60, 1, kbc_read, kbc_write);
    map_ports(0x64, 1, kbc_read, kbc_write);
}

Keystroke ctrl_break_key() {
    Keystroke k;
    k.scan = 0x46;
    k.ctrl = true;
    k.extended = true;
    return k;
}

void keyboard_type(const std::vector<Keystroke>& keys) {
    // Keys arriving after the end of input are ignored, so none can follow the final N.
    if (typist.ended) return;
    for (const Keystroke& k : keys) typist.queue.push_back(k);
    typist_wake();
}

// Goes round the typist: the scan codes are queued at that time whether or not the BIOS buffer has
// room, and a full buffer drops the key.
void keyboard_type_at(uint64_t t_ns, const Keystroke& key) {
    schedule_at(t_ns, [key] { send_scans(key); });
}

// The unshifted table is searched first, so '*' is found as the keypad key 0x37 and not as
// Shift-8.
bool keyboard_scan_of(char c, uint8_t& scan, bool& shifted) {
    for (const char* table : {NORMAL, SHIFTED}) {
        for (unsigned s = 1; s < TABLE_SIZE; ++s) {
            if (table[s] == c) {
                scan = (uint8_t)s;
                shifted = table == SHIFTED;
                return true;
            }
        }
    }
    return false;
}

// The bytes go out exactly as given; the caller supplies any prefixes and release codes.
void keyboard_send_scans(const std::vector<uint8_t>& codes) {
    for (uint8_t c : codes) controller.pending.push_back(c);
    schedule_load();
}

void keyboard_end_of_input() {
    if (typist.ended) return;
    typist.ended = true;
    typist_wake();
}

void keyboard_set_source(void (*ask)()) { key_source = ask; }

// The source is asked only when no key is on its way, so a program spinning in a read loop does
// not request one key many times over.
void keyboard_want_key() {
    if (!key_source || typist.ended) return;
    bool on_its_way =
        !typist.queue.empty() || !controller.pending.empty() || controller.full || controller.load_scheduled;
    if (!on_its_way) key_source();
}

// Counts the final N while it is still owed, but not keys already handed to the controller.
size_t keyboard_queued() { return typist.queue.size() + ((typist.ended && !typist.final_n_sent) ? 1 : 0); }

uint8_t bios_shift_flags() { return bios_keys.flags; }

// The buffer's indices as the BIOS keeps them: offsets in segment 40h of
// word slots from 1Eh on.
namespace {
constexpr uint8_t BUFFER_START = 0x1E;
uint8_t slot_offset(unsigned index) { return (uint8_t)(BUFFER_START + 2 * index); }
// Inverse of slot_offset: 0x24 gives slot 3, while 0x25 lies between slots and is refused with
// index left unchanged.
bool slot_of(uint8_t offset, unsigned& index) {
    if (offset < BUFFER_START || (offset - BUFFER_START) % 2 || (unsigned)(offset - BUFFER_START) / 2 >= BIOS_KEY_SLOTS)
        return false;
    index = (unsigned)(offset - BUFFER_START) / 2;
    return true;
}
} // namespace

// Returns false for an offset that is not modelled and leaves value as it was; bios_data_read
// relies on this for its default of 0.
bool bios_keyboard_data(uint16_t offset, uint8_t& value) {
    switch (offset) {
    case 0x17: value = bios_keys.flags; return true;
    case 0x18: value = bios_keys.flags2; return true;
    case 0x96: value = bios_keys.flags3; return true;
    case 0x1A: value = slot_offset(bios_keys.head); return true;
    case 0x1C: value = slot_offset(bios_keys.tail); return true;
    case 0x1B:
    case 0x1D: value = 0; return true;
    default: return false;
    }
}

// True means the offset is modelled, not that the value was taken: a head or tail that names no
// slot is ignored. Writing the tail's offset to the head empties the buffer.
bool set_bios_keyboard_data(uint16_t offset, uint8_t value) {
    unsigned index = 0;
    switch (offset) {
    case 0x17: bios_keys.flags = value; return true;
    case 0x18: bios_keys.flags2 = value; return true;
    case 0x96: bios_keys.flags3 = value; return true;
    case 0x1A:
        if (slot_of(value, index)) bios_keys.head = index;
        return true;
    case 0x1C:
        if (slot_of(value, index)) bios_keys.tail = index;
        return true;
    case 0x1B:
    case 0x1D: return true; // the buffer lies in the first 256 bytes: high bytes are 0
    default: return false;
    }
}
// Adding the slot count first keeps the unsigned difference from wrapping below zero when tail has
// passed the end of the ring and head has not.
unsigned bios_key_count() { return (bios_keys.tail + BIOS_KEY_SLOTS - bios_keys.head) % BIOS_KEY_SLOTS; }
uint16_t bios_key_peek(unsigned i) {
    if (i >= bios_key_count()) return 0;
    return bios_keys.buffer[(bios_keys.head + i) % BIOS_KEY_SLOTS];
}
// Returns 0 for an empty buffer and also for the word a Ctrl-Break stores, so callers check
// bios_key_count and the break flag to tell them apart.
uint16_t bios_key_pop() {
    if (bios_keys.head == bios_keys.tail) return 0;
    uint16_t w = bios_keys.buffer[bios_keys.head];
    bios_keys.head = (bios_keys.head + 1) % BIOS_KEY_SLOTS;
    return w;
}
// Drops the waiting keys only; a noted break stays pending.
void bios_key_flush() { bios_keys.head = bios_keys.tail; }
// Same limit as in store_key: true exactly when one more key would be accepted.
bool bios_key_room() { return bios_key_count() < BIOS_KEY_SLOTS - 1; }
bool bios_break_flag() { return bios_keys.break_flag; }
void bios_clear_break_flag() { bios_keys.break_flag = false; }
unsigned bios_break_count() { return bios_keys.breaks; }

} // namespace sim
