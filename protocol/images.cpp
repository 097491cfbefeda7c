#include "protocol/images.h"

uint16_t crc_register = 0xFFFF;

void images_load_state(void)
{
    crc_register = 0xFFFF;
}

// Reflected CRC with polynomial 0x8408, one byte at a time without a table:
// the eight shift-and-XOR steps fold into three shifted copies of t.
void crc16_update(uint8_t byte)
{
    uint16_t x = (uint16_t)((byte ^ crc_register) & 0xFF);
    uint16_t t = (uint16_t)((x ^ (x << 4)) & 0xFF);
    crc_register = (uint16_t)((crc_register >> 8) ^ (t << 8) ^ (t << 3) ^ (t >> 4));
}

// Continues from whatever the register holds: a second call goes on from
// the first call's result.
uint16_t validate_image(void)
{
    for (uint16_t c = 0; c < image_store.modem_code_chunks; ++c) {
        const uint8_t* p = image_store.modem_code[c].start;
        const uint8_t* end = p + image_store.modem_code[c].length;
        while (p != end)
            crc16_update(*p++);
    }
    return crc_register;
}
