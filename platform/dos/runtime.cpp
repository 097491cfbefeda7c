// The small C runtime of the DOS build: formatted output to standard
// output through DOS, text files read through DOS handles, and the memory
// functions the compiler calls.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "platform/dos/dos.h"
#include "base/console.h"

namespace {

enum : uint16_t { STDOUT_HANDLE = 1 };

void write_stdout(const char* text, uint16_t length) {
    if (length == 0) return;
    DosRegs r = {.ax = 0x4000, .bx = STDOUT_HANDLE, .cx = length, .dx = near_offset(text)};
    dos_call(r);
}

// One printf call goes out as few DOS writes as possible, and all of it
// before printf returns: standard output is never held back, so that it
// keeps its order with direct console output.
struct OutBuffer {
    char text[128];
    uint16_t used;
    int total;
    bool raw; // a %c byte goes out as it is: a modem's own CR LF stays CR LF
};

void out_flush(OutBuffer& b) {
    write_stdout(b.text, b.used);
    b.used = 0;
}

void out_raw(OutBuffer& b, char c) {
    if (b.used == sizeof b.text) out_flush(b);
    b.text[b.used++] = c;
}

void out_char(OutBuffer& b, char c) {
    if (c == '\n' && !b.raw) out_raw(b, '\r');
    out_raw(b, c);
    b.total++;
}

struct Conversion {
    bool left;
    bool zero;
    int width;
};

void out_field(OutBuffer& b, const Conversion& s, const char* text, int length, bool negative) {
    int size = length + (negative ? 1 : 0);
    int pad = s.width > size ? s.width - size : 0;
    if (!s.left && !s.zero)
        for (; pad > 0; pad--) out_char(b, ' ');
    if (negative) out_char(b, '-');
    if (!s.left && s.zero)
        for (; pad > 0; pad--) out_char(b, '0');
    for (int i = 0; i < length; i++) out_char(b, text[i]);
    for (; pad > 0; pad--) out_char(b, ' ');
}

void out_number(OutBuffer& b, const Conversion& s, uint32_t value, bool negative, unsigned base, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char text[12];
    int at = sizeof text;
    do {
        text[--at] = digits[value % base];
        value /= base;
    } while (value != 0);
    out_field(b, s, text + at, (int)sizeof text - at, negative);
}

} // namespace

extern "C" int printf(const char* format, ...) {
    OutBuffer b;
    b.used = 0;
    b.total = 0;
    b.raw = false;
    __builtin_va_list args;
    __builtin_va_start(args, format);
    for (const char* p = format; *p; p++) {
        if (*p != '%') {
            out_char(b, *p);
            continue;
        }
        p++;
        Conversion s = {false, false, 0};
        for (;; p++) {
            if (*p == '-') s.left = true;
            else if (*p == '0') s.zero = true;
            else break;
        }
        while (*p >= '0' && *p <= '9') s.width = s.width * 10 + (*p++ - '0');
        if (*p == 'l') p++; // long is int's size here
        switch (*p) {
        case 'd':
        case 'i': {
            int32_t v = __builtin_va_arg(args, int32_t);
            uint32_t magnitude = v < 0 ? 0u - (uint32_t)v : (uint32_t)v;
            out_number(b, s, magnitude, v < 0, 10, false);
            break;
        }
        case 'u': out_number(b, s, __builtin_va_arg(args, uint32_t), false, 10, false); break;
        case 'x': out_number(b, s, __builtin_va_arg(args, uint32_t), false, 16, false); break;
        case 'X': out_number(b, s, __builtin_va_arg(args, uint32_t), false, 16, true); break;
        case 'c': {
            char c = (char)__builtin_va_arg(args, int);
            s.zero = false;
            b.raw = true;
            out_field(b, s, &c, 1, false);
            b.raw = false;
            break;
        }
        case 's': {
            const char* text = __builtin_va_arg(args, const char*);
            s.zero = false;
            out_field(b, s, text, (int)strlen(text), false);
            break;
        }
        case '%': out_char(b, '%'); break;
        case '\0': p--; break; // a lone '%' at the end
        default:               // not a format of ours: shown as written
            out_char(b, '%');
            out_char(b, *p);
            break;
        }
    }
    __builtin_va_end(args);
    out_flush(b);
    return b.total;
}

extern "C" int putchar(int c) {
    OutBuffer b;
    b.used = 0;
    b.total = 0;
    b.raw = false;
    out_char(b, (char)c);
    out_flush(b);
    return (uint8_t)c;
}

// Text files: read-only DOS handles with a small buffer each.
struct DosFile {
    uint16_t handle;
    bool open;
    uint16_t have, next;
    uint8_t buffer[128];
};

namespace {
DosFile files[2];
}

extern "C" FILE* fopen(const char* name, const char* mode) {
    if (mode[0] != 'r') return nullptr;
    for (DosFile& f : files) {
        if (f.open) continue;
        DosRegs r = {.ax = 0x3D00, .dx = near_offset(name)}; // open, read access
        dos_call(r);
        if (r.carry) return nullptr;
        f.handle = r.ax;
        f.open = true;
        f.have = 0;
        f.next = 0;
        return &f;
    }
    return nullptr;
}

// Only a file: a character device of that name (bit 7 of the handle's
// IOCTL device information) is refused as a missing file is. DOS itself
// opens no directory.
FILE* console_open_file(const char* name) {
    FILE* f = fopen(name, "rb");
    if (f == nullptr) return nullptr;
    DosRegs r = {.ax = 0x4400, .bx = f->handle};
    dos_call(r);
    if (r.carry || (r.dx & 0x80) != 0) {
        fclose(f);
        return nullptr;
    }
    return f;
}

extern "C" int fgetc(FILE* f) {
    if (f->next == f->have) {
        DosRegs r = {.ax = 0x3F00, .bx = f->handle, .cx = sizeof f->buffer, .dx = near_offset(f->buffer)};
        dos_call(r);
        if (r.carry || r.ax == 0) return EOF;
        f->have = r.ax;
        f->next = 0;
    }
    return f->buffer[f->next++];
}

extern "C" int fclose(FILE* f) {
    DosRegs r = {.ax = 0x3E00, .bx = f->handle};
    dos_call(r);
    f->open = false;
    return r.carry ? EOF : 0;
}

extern "C" void* memcpy(void* to, const void* from, size_t n) {
    uint8_t* d = (uint8_t*)to;
    const uint8_t* s = (const uint8_t*)from;
    while (n--) *d++ = *s++;
    return to;
}

extern "C" void* memmove(void* to, const void* from, size_t n) {
    uint8_t* d = (uint8_t*)to;
    const uint8_t* s = (const uint8_t*)from;
    if (d < s) {
        while (n--) *d++ = *s++;
    } else {
        while (n--) d[n] = s[n];
    }
    return to;
}

extern "C" void* memset(void* to, int value, size_t n) {
    uint8_t* d = (uint8_t*)to;
    while (n--) *d++ = (uint8_t)value;
    return to;
}

extern "C" int memcmp(const void* a, const void* b, size_t n) {
    const uint8_t* x = (const uint8_t*)a;
    const uint8_t* y = (const uint8_t*)b;
    for (; n; n--, x++, y++)
        if (*x != *y) return *x < *y ? -1 : 1;
    return 0;
}

extern "C" size_t strlen(const char* s) {
    size_t n = 0;
    while (s[n]) n++;
    return n;
}
