// The two 8259As: edge-triggered requests, mask register, in-service levels
// until EOI, fixed priority with the lowest line highest. The slave's
// output is the master's IR2.
#include "platform/sim/pic.h"
#include "platform/sim/machine.h"
#include "base/pic_registers.h"

namespace sim {

namespace {

// The BIOS leaves the timer (0), keyboard (1), cascade (2) and floppy (6)
// enabled on the master, the clock (8) and the hard disk (14) on the slave;
// the COM ports (3, 4), 5, 7 and the bus's IRQ 2 (9) stay masked until a
// program unmasks them.
constexpr uint8_t POWER_ON_MASK[2] = {0xB8, 0xBE};
constexpr uint16_t PORT_BASE[2] = {PIC_COMMAND, PIC2_COMMAND};
constexpr uint16_t MASK_PORT[2] = {PIC_MASK, PIC2_MASK};

struct Pic {
    uint8_t irr = 0;
    uint8_t imr = 0;
    uint8_t isr = 0;
    uint8_t lines = 0;
    bool read_isr = false; // OCW3 selects what the command port reads
    int init_step = 0;     // ICW2..ICW4 being written to the mask port
    unsigned eois = 0;
};

Pic pics[2];
bool slave_output = false; // the slave's INT pin, the master's IR2

// The line a controller would hand the CPU now, or -1.
int highest_request(const Pic& p) {
    uint8_t pending = (uint8_t)(p.irr & ~p.imr);
    if (!pending) return -1;
    for (int i = 0; i < 8; ++i) {
        if (p.isr & (1u << i)) return -1; // this level or a higher one is in service
        if (pending & (1u << i)) return i;
    }
    return -1;
}

void set_input(Pic& p, int line, bool level) {
    uint8_t bit = (uint8_t)(1u << line);
    bool was = (p.lines & bit) != 0;
    if (level) p.lines |= bit;
    else p.lines = (uint8_t)(p.lines & ~bit);
    if (level && !was) {
        p.irr |= bit;
        note_activity();
    }
}

// The slave's INT follows whether it has a request to give.
void update_cascade() {
    bool out = highest_request(pics[PIC_SLAVE]) >= 0;
    if (out == slave_output) return;
    slave_output = out;
    set_input(pics[PIC_MASTER], PIC_CASCADE_IRQ, out);
}

void eoi_highest(Pic& p) {
    for (int i = 0; i < 8; ++i) {
        if (p.isr & (1u << i)) {
            p.isr = (uint8_t)(p.isr & ~(1u << i));
            break;
        }
    }
}

int chip_of(uint16_t port) { return port >= PIC2_COMMAND ? PIC_SLAVE : PIC_MASTER; }

uint8_t pic_read(uint16_t port) {
    const Pic& p = pics[chip_of(port)];
    if (port == MASK_PORT[chip_of(port)]) return p.imr;
    return p.read_isr ? p.isr : p.irr;
}

void pic_write(uint16_t port, uint8_t value) {
    Pic& p = pics[chip_of(port)];
    if (port == MASK_PORT[chip_of(port)]) {
        if (p.init_step > 0) {
            // ICW2..ICW4: vector base and wiring. The bases stay at 08h and 70h.
            if (--p.init_step == 0) p.imr = 0;
        } else {
            p.imr = value;
        }
    } else if (value & PIC_ICW1) {
        // ICW1: reinitialise; ICW4 follows when bit 0 is set.
        p.imr = 0;
        p.isr = 0;
        p.irr = 0;
        p.read_isr = false;
        p.init_step = (value & PIC_ICW1_ICW4) ? 3 : 2;
    } else if (value & PIC_OCW3) {
        // OCW3
        if (value & PIC_OCW3_READ) p.read_isr = (value & PIC_OCW3_READ_ISR) != 0;
    } else {
        // OCW2
        uint8_t cmd = value & PIC_OCW2_COMMAND;
        if (cmd == PIC_EOI) {
            ++p.eois;
            eoi_highest(p);
        } else if (cmd == PIC_SPECIFIC_EOI) {
            p.isr = (uint8_t)(p.isr & ~(1u << (value & PIC_OCW2_LEVEL)));
        }
    }
    update_cascade();
    dispatch_state_changed();
}

} // namespace

void pic_reset() {
    for (int c = 0; c < 2; ++c) {
        pics[c] = Pic{};
        pics[c].imr = POWER_ON_MASK[c];
        map_ports(PORT_BASE[c], PIC_PORT_COUNT, pic_read, pic_write);
    }
    slave_output = false;
}

int pic_serviceable() {
    int irq = highest_request(pics[PIC_MASTER]);
    if (irq != PIC_CASCADE_IRQ) return irq;
    int on_slave = highest_request(pics[PIC_SLAVE]);
    return on_slave < 0 ? -1 : 8 + on_slave;
}

void pic_acknowledge(int irq) {
    if (irq >= 8) {
        Pic& s = pics[PIC_SLAVE];
        s.irr = (uint8_t)(s.irr & ~(1u << (irq - 8)));
        s.isr = (uint8_t)(s.isr | (1u << (irq - 8)));
        irq = PIC_CASCADE_IRQ;
    }
    Pic& m = pics[PIC_MASTER];
    m.irr = (uint8_t)(m.irr & ~(1u << irq));
    m.isr = (uint8_t)(m.isr | (1u << irq));
    update_cascade();
    dispatch_state_changed();
}

uint8_t pic_vector(int irq) { return (uint8_t)(irq < 8 ? IRQ0_VECTOR + irq : IRQ8_VECTOR + (irq - 8)); }

void pic_set_line(int irq, bool level) {
    if (irq == PIC_CASCADE_IRQ) irq = PIC_BUS_IRQ2;
    if (irq < 0 || irq > 15) return;
    if (irq < 8) {
        set_input(pics[PIC_MASTER], irq, level);
    } else {
        set_input(pics[PIC_SLAVE], irq - 8, level);
        update_cascade();
    }
    dispatch_state_changed();
}

uint8_t pic_requests(int chip) { return pics[chip].irr; }
uint8_t pic_mask(int chip) { return pics[chip].imr; }
uint8_t pic_in_service(int chip) { return pics[chip].isr; }
unsigned pic_eoi_count(int chip) { return pics[chip].eois; }

} // namespace sim
