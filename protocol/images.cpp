#include "protocol/images.h"

uint16_t crc_register = 0xFFFF;

void images_load_state(void) { crc_register = 0xFFFF; }

// Reflected CRC with polynomial 0x8408, one byte at a time without a table:
// the eight shift-and-XOR steps fold into three shifted copies of t.
void crc16_update(uint8_t byte) {
    uint16_t x = (uint16_t)((byte ^ crc_register) & 0xFF);
    uint16_t t = (uint16_t)((x ^ (x << 4)) & 0xFF);
    crc_register = (uint16_t)((crc_register >> 8) ^ (t << 8) ^ (t << 3) ^ (t >> 4));
}

// Continues from whatever the register holds: a second call goes on from
// the first call's result.
uint16_t validate_image(void) {
    for (uint16_t c = 0; c < image_store.modem_code_chunks; ++c) {
        const ImageChunk& chunk = image_store.modem_code[c];
        for (uint16_t i = 0; i < chunk.length; ++i) crc16_update(image_byte(chunk, i));
    }
    return crc_register;
}
