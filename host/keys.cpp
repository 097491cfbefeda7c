/*
 * Turns raw bytes from a host descriptor, or key text with names in braces, into simulated
 * keystrokes. Host input starts at host_keys_start, which either reads everything at once or has
 * host_readable called as input arrives; both pass the bytes through host_bytes to keyboard_type
 * and then report the end of the input. parse_keys is a separate way in that only fills its
 * caller's vector. Both ways use key_for_byte for single bytes. H.fd is the descriptor being
 * watched, or -1 when there is nothing to unwatch.
 */
#include "host/keys.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "host/fd_watch.h"
#include "platform/sim/machine.h"

namespace sim {

namespace {

// Indexed by scan code: NORMAL[0x1E] is 'a', and SHIFTED has the same key's character with Shift
// held. A \0 marks a code that gives no character. The literals are split so that escapes end
// where they should: \x1b joined to "1234" would take the digits as hex.
const char NORMAL[] = "\0\x1b" "1234567890-=" "\b\t" "qwertyuiop[]" "\r\0" "asdfghjkl;'`" "\0\\"
                      "zxcvbnm,./" "\0*\0 ";
const char SHIFTED[] = "\0\x1b" "!@#$%^&*()_+" "\b\0" "QWERTYUIOP{}" "\r\0" "ASDFGHJKL:\"~" "\0|"
                       "ZXCVBNM<>?" "\0*\0 ";
constexpr unsigned TABLE_SIZE = 0x3A;

Keystroke make(uint8_t scan, bool ext = false) {
    Keystroke k;
    k.scan = scan;
    k.extended = ext;
    return k;
}

// The search starts at 0x10, the Q key, so digits are not found. NORMAL has no upper case, so
// callers pass lower case.
bool scan_of_letter(char c, uint8_t& scan) {
    for (unsigned s = 0x10; s < TABLE_SIZE; ++s)
        if (NORMAL[s] == c) { scan = (uint8_t)s; return true; }
    return false;
}

struct Named {
    const char* name;
    Keystroke key;
};

std::vector<Named> named_keys() {
    std::vector<Named> v = {
        {"break", ctrl_break_key()}, {"esc", make(0x01)}, {"enter", make(0x1C)},
        {"tab", make(0x0F)}, {"bs", make(0x0E)}, {"space", make(0x39)},
        {"up", make(0x48, true)}, {"down", make(0x50, true)}, {"left", make(0x4B, true)},
        {"right", make(0x4D, true)}, {"home", make(0x47, true)}, {"end", make(0x4F, true)},
        {"pgup", make(0x49, true)}, {"pgdn", make(0x51, true)}, {"ins", make(0x52, true)},
        {"del", make(0x53, true)}, {"f11", make(0x57)}, {"f12", make(0x58)},
    };
    for (int i = 1; i <= 10; ++i) v.push_back({nullptr, make((uint8_t)(0x3A + i))});
    return v;
}

struct HostKeys {
    int fd = -1;
    std::string partial;   // an escape sequence cut by a read
};

HostKeys H;

// Appends the keys for one read's bytes. A byte that no key types is dropped without an error,
// unlike in parse_keys.
void host_bytes(const uint8_t* p, size_t n, std::vector<Keystroke>& out) {
    for (size_t i = 0; i < n; ++i) {
        uint8_t b = p[i];
        // An ESC that does not begin such a sequence falls through and is typed as the Esc key.
        if (b == 0x1B && i + 2 < n && (p[i + 1] == '[' || p[i + 1] == 'O')) {
            // ESC [ X or ESC O X, optionally ESC [ digits ~
            size_t j = i + 2;
            std::string num;
            while (j < n && p[j] >= '0' && p[j] <= '9') num += (char)p[j++];
            if (j < n) {
                uint8_t f = p[j];
                Keystroke k;
                bool ok = true;
                switch (f) {
                case 'A': k = make(0x48, true); break;
                case 'B': k = make(0x50, true); break;
                case 'C': k = make(0x4D, true); break;
                case 'D': k = make(0x4B, true); break;
                case 'H': k = make(0x47, true); break;
                case 'F': k = make(0x4F, true); break;
                case 'P': k = make(0x3B); break;
                case 'Q': k = make(0x3C); break;
                case 'R': k = make(0x3D); break;
                case 'S': k = make(0x3E); break;
                // The digits choose the key: ESC [ 1 5 ~ gives v = 15 and so 0x3F, F5. A number
                // not in the list leaves ok false and types nothing.
                case '~': {
                    int v = num.empty() ? 0 : std::stoi(num);
                    static const int codes[][2] = {{2, 0x52}, {3, 0x53}, {5, 0x49}, {6, 0x51},
                        {15, 0x3F}, {17, 0x40}, {18, 0x41}, {19, 0x42}, {20, 0x43}, {21, 0x44},
                        {23, 0x57}, {24, 0x58}, {1, 0x47}, {4, 0x4F}};
                    ok = false;
                    for (auto& c : codes)
                        if (c[0] == v) { k = make((uint8_t)c[1], c[1] >= 0x47); ok = true; }
                    break;
                }
                default: ok = false; break;
                }
                if (ok) out.push_back(k);
                // The sequence is consumed even when its final byte is unknown, so that byte is
                // not typed as text.
                i = j;
                continue;
            }
        }
        if (b == 0x1C) { out.push_back(ctrl_break_key()); continue; }
        Keystroke k;
        if (key_for_byte(b, k)) out.push_back(k);
    }
}

void host_readable() {
    uint8_t buf[256];
    ssize_t n = ::read(H.fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    // Zero is the end of the input, and a read error other than the two above is treated as the
    // end too. The watch is removed while H.fd still has its number.
    if (n <= 0) {
        unwatch_fd(H.fd);
        H.fd = -1;
        keyboard_end_of_input();
        return;
    }
    std::vector<Keystroke> keys;
    host_bytes(buf, (size_t)n, keys);
    keyboard_type(keys);
}

} // namespace

bool key_for_byte(uint8_t b, Keystroke& key) {
    key = Keystroke{};
    switch (b) {
    case '\r': case '\n': key.scan = 0x1C; return true;
    case 0x1B: key.scan = 0x01; return true;
    case 0x08: case 0x7F: key.scan = 0x0E; return true;
    case '\t': key.scan = 0x0F; return true;
    default: break;
    }
    if (b >= 0x01 && b <= 0x1A) {
        uint8_t scan = 0;
        // All 26 letters are in NORMAL from 0x10 on, so the result needs no check: 0x03 becomes
        // 'c', scan 0x2E.
        scan_of_letter((char)('a' + b - 1), scan);
        key.scan = scan;
        key.ctrl = true;
        return true;
    }
    if (b < 0x20 || b >= 0x7F) return false;
    // The unshifted table goes first, so a character in both takes the key without Shift: '*' is
    // 0x37, not Shift with 8. '{' is only in SHIFTED, at 0x1A.
    for (unsigned s = 1; s < TABLE_SIZE; ++s) {
        if ((uint8_t)NORMAL[s] == b) { key.scan = (uint8_t)s; return true; }
    }
    for (unsigned s = 1; s < TABLE_SIZE; ++s) {
        if ((uint8_t)SHIFTED[s] == b) { key.scan = (uint8_t)s; key.shift = true; return true; }
    }
    return false;
}

bool parse_keys(const std::string& text, std::vector<Keystroke>& keys, std::string& error) {
    static const std::vector<Named> names = named_keys();
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '{') {
            if (i + 1 < text.size() && text[i + 1] == '{') {
                Keystroke k;
                key_for_byte('{', k);
                keys.push_back(k);
                ++i;
                continue;
            }
            size_t end = text.find('}', i);
            if (end == std::string::npos) { error = "unclosed { in key text"; return false; }
            std::string name = text.substr(i + 1, end - i - 1);
            // {Alt-X} and {alt-x} are the same key. The cast is needed because tolower is
            // undefined for most negative values.
            for (char& ch : name) ch = (char)std::tolower((unsigned char)ch);
            bool found = false;
            if (name.size() >= 2 && name[0] == 'f' && std::isdigit((unsigned char)name[1])) {
                int n = std::atoi(name.c_str() + 1);
                if (n >= 1 && n <= 10 && name == "f" + std::to_string(n)) {
                    keys.push_back(make((uint8_t)(0x3A + n)));
                    found = true;
                }
            }
            for (const Named& nk : names)
                if (!found && nk.name && name == nk.name) { keys.push_back(nk.key); found = true; }
            if (!found) {
                bool ctrl = name.rfind("ctrl-", 0) == 0;
                bool alt = name.rfind("alt-", 0) == 0;
                std::string rest = ctrl ? name.substr(5) : alt ? name.substr(4) : "";
                uint8_t scan;
                if ((ctrl || alt) && rest.size() == 1 && scan_of_letter(rest[0], scan)) {
                    Keystroke k = make(scan);
                    k.ctrl = ctrl;
                    k.alt = alt;
                    keys.push_back(k);
                    found = true;
                }
            }
            if (!found) { error = "unknown key {" + name + "}"; return false; }
            i = end;
            continue;
        }
        Keystroke k;
        if (!key_for_byte((uint8_t)c, k)) {
            error = "no key types the byte " + std::to_string((unsigned char)c);
            return false;
        }
        keys.push_back(k);
    }
    return true;
}

void host_keys_start(int fd) {
    H = HostKeys{};
    H.fd = fd;
    if (!isatty(fd) && machine_config().clock == ClockMode::Virtual) {
        // In virtual time all of the input is taken at once, so that a run
        // does not depend on how fast the input arrives.
        std::vector<Keystroke> keys;
        uint8_t buf[4096];
        for (;;) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            // Reading stops at the end of the input and equally at a read error; what came before
            // is still typed.
            if (n <= 0) break;
            host_bytes(buf, (size_t)n, keys);
        }
        keyboard_type(keys);
        keyboard_end_of_input();
        // This descriptor was never watched, so host_keys_stop must find nothing to undo.
        H.fd = -1;
        return;
    }
    watch_fd(fd, host_readable);
}

// May be called again, or after the input has ended: H.fd is -1 by then and unwatch_fd is not
// called.
void host_keys_stop() {
    if (H.fd >= 0) unwatch_fd(H.fd);
    H.fd = -1;
}

} // namespace sim
