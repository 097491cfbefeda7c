// The master 8259A: edge-triggered requests, mask register, in-service
// levels until EOI, fixed priority with IRQ 0 highest.
#include "platform/sim/pic.h"
#include "platform/sim/machine.h"

namespace sim {

namespace {

// The BIOS leaves the timer (0), keyboard (1), cascade (2) and floppy (6)
// enabled; the COM ports (3, 4), 5 and 7 stay masked until a program
// unmasks them.
constexpr uint8_t POWER_ON_MASK = 0xB8;

struct Pic {
    uint8_t irr = 0;
    uint8_t imr = POWER_ON_MASK;
    uint8_t isr = 0;
    uint8_t lines = 0;
    bool read_isr = false; // OCW3 selects what port 0x20 reads
    int init_step = 0;     // ICW2..ICW4 being written to port 0x21
    unsigned eois = 0;
};

Pic pic;

void eoi_highest() {
    for (int i = 0; i < 8; ++i) {
        if (pic.isr & (1u << i)) {
            pic.isr = (uint8_t)(pic.isr & ~(1u << i));
            break;
        }
    }
}

uint8_t pic_read(uint16_t port) {
    if (port == 0x21) return pic.imr;
    return pic.read_isr ? pic.isr : pic.irr;
}

void pic_write(uint16_t port, uint8_t value) {
    if (port == 0x21) {
        if (pic.init_step > 0) {
            // ICW2..ICW4: vector base and wiring. The base stays at 8.
            if (--pic.init_step == 0) pic.imr = 0;
        } else {
            pic.imr = value;
        }
    } else if (value & 0x10) {
        // ICW1: reinitialise; ICW4 follows when bit 0 is set.
        pic.imr = 0;
        pic.isr = 0;
        pic.irr = 0;
        pic.read_isr = false;
        pic.init_step = (value & 0x01) ? 3 : 2;
    } else if (value & 0x08) {
        // OCW3
        if (value & 0x02) pic.read_isr = (value & 0x01) != 0;
    } else {
        // OCW2
        uint8_t cmd = value & 0xE0;
        if (cmd == 0x20) {
            ++pic.eois;
            eoi_highest();
        } else if (cmd == 0x60) {
            pic.isr = (uint8_t)(pic.isr & ~(1u << (value & 7)));
        }
    }
    dispatch_state_changed();
}

} // namespace

void pic_reset() {
    pic = Pic{};
    map_ports(0x20, 2, pic_read, pic_write);
}

int pic_serviceable() {
    uint8_t pending = (uint8_t)(pic.irr & ~pic.imr);
    if (!pending) return -1;
    for (int i = 0; i < 8; ++i) {
        if (pic.isr & (1u << i)) return -1; // this level or a higher one is in service
        if (pending & (1u << i)) return i;
    }
    return -1;
}

void pic_acknowledge(int irq) {
    pic.irr = (uint8_t)(pic.irr & ~(1u << irq));
    pic.isr = (uint8_t)(pic.isr | (1u << irq));
    dispatch_state_changed();
}

uint8_t pic_requests() { return pic.irr; }

void pic_set_line(int irq, bool level) {
    if (irq < 0 || irq > 7) return;
    uint8_t bit = (uint8_t)(1u << irq);
    bool was = (pic.lines & bit) != 0;
    if (level) pic.lines |= bit;
    else pic.lines = (uint8_t)(pic.lines & ~bit);
    if (level && !was) {
        pic.irr |= bit;
        note_activity();
        dispatch_state_changed();
    }
}

uint8_t pic_mask() { return pic.imr; }
uint8_t pic_in_service() { return pic.isr; }
unsigned pic_eoi_count() { return pic.eois; }

} // namespace sim
