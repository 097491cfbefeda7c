// Key text: what tests write for the keys a run is typed.
#include "host/terminal/key_text.h"

#include <cctype>
#include <cstdlib>

namespace host {

sim::Keystroke make_key(uint8_t scan, bool extended) {
    sim::Keystroke k;
    k.scan = scan;
    k.extended = extended;
    return k;
}

namespace {

sim::Keystroke make(uint8_t scan, bool ext = false) { return make_key(scan, ext); }

// A key of the letter rows (from Q on) that gives c unshifted.
bool scan_of_letter(char c, uint8_t& scan) {
    // The 0x10 floor keeps out the digit row, whose codes lie below Q's, so {alt-1} is refused;
    // the !shifted test keeps out characters that need Shift.
    bool shifted = false;
    return sim::keyboard_scan_of(c, scan, shifted) && !shifted && scan >= 0x10;
}

struct Named {
    const char* name;
    sim::Keystroke key;
};

// The extended flag tells the grey arrow and editing keys from the numeric keypad keys with the
// same make code. F11 and F12 are listed by hand because their codes do not follow on from F10's
// 0x44.
std::vector<Named> named_keys() {
    std::vector<Named> v = {
        {"break", sim::ctrl_break_key()},
        {"esc", make(0x01)},
        {"enter", make(0x1C)},
        {"tab", make(0x0F)},
        {"bs", make(0x0E)},
        {"space", make(0x39)},
        {"up", make(0x48, true)},
        {"down", make(0x50, true)},
        {"left", make(0x4B, true)},
        {"right", make(0x4D, true)},
        {"home", make(0x47, true)},
        {"end", make(0x4F, true)},
        {"pgup", make(0x49, true)},
        {"pgdn", make(0x51, true)},
        {"ins", make(0x52, true)},
        {"del", make(0x53, true)},
        {"f11", make(0x57)},
        {"f12", make(0x58)},
    };
    for (int i = 1; i <= 10; ++i) v.push_back({nullptr, make((uint8_t)(0x3A + i))});
    return v;
}

} // namespace

// The switch must come before the control range: CR, LF, BS and TAB lie within 0x01-0x1A and would
// otherwise come out as Ctrl-M, Ctrl-J, Ctrl-H and Ctrl-I.
bool key_for_byte(uint8_t b, sim::Keystroke& key) {
    key = sim::Keystroke{};
    switch (b) {
    case '\r':
    case '\n': key.scan = 0x1C; return true;
    case 0x1B: key.scan = 0x01; return true;
    case 0x08:
    case 0x7F: key.scan = 0x0E; return true;
    case '\t': key.scan = 0x0F; return true;
    default: break;
    }
    if (b >= 0x01 && b <= 0x1A) {
        uint8_t scan = 0;
        // Byte 0x03 gives 'a' + 3 - 1 = 'c', so the key is C with ctrl set.
        scan_of_letter((char)('a' + b - 1), scan);
        key.scan = scan;
        key.ctrl = true;
        return true;
    }
    // Refuses 0x00, 0x1C-0x1F and 0x80 up; 0x7F has already returned as Backspace.
    if (b < 0x20 || b >= 0x7F) return false;
    return sim::keyboard_scan_of((char)b, key.scan, key.shift);
}

// Keys are appended to what the vector holds, and those parsed before an error stay in it, so a
// caller must look at the result before using them.
bool parse_keys(const std::string& text, std::vector<sim::Keystroke>& keys, std::string& error) {
    static const std::vector<Named> names = named_keys();
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '{') {
            // Tested before the search for '}', so a literal brace needs no closing one. A '}'
            // outside a name is typed as an ordinary character.
            if (i + 1 < text.size() && text[i + 1] == '{') {
                sim::Keystroke k;
                key_for_byte('{', k);
                keys.push_back(k);
                ++i;
                continue;
            }
            size_t end = text.find('}', i);
            if (end == std::string::npos) {
                error = "unclosed { in key text";
                return false;
            }
            std::string name = text.substr(i + 1, end - i - 1);
            // Names match in either case, and the error below shows the lowered form.
            for (char& ch : name) ch = (char)std::tolower((unsigned char)ch);
            bool found = false;
            if (name.size() >= 2 && name[0] == 'f' && std::isdigit((unsigned char)name[1])) {
                int n = std::atoi(name.c_str() + 1);
                // Comparing with the number written back refuses forms that atoi lets through,
                // such as "f01" or "f1x". F1-F10 have consecutive codes, so f3 gives 0x3A + 3 =
                // 0x3D; f11 and f12 fall through to the table.
                if (n >= 1 && n <= 10 && name.compare(1, std::string::npos, std::to_string(n)) == 0) {
                    keys.push_back(make((uint8_t)(0x3A + n)));
                    found = true;
                }
            }
            for (const Named& nk : names)
                if (!found && nk.name && name == nk.name) {
                    keys.push_back(nk.key);
                    found = true;
                }
            if (!found) {
                bool ctrl = name.rfind("ctrl-", 0) == 0;
                bool alt = name.rfind("alt-", 0) == 0;
                // 5 and 4 are the lengths of the prefixes. "ctrl-c" leaves "c"; a longer rest, as
                // in "ctrl-up", fails the size test and is reported as unknown.
                std::string rest = ctrl ? name.substr(5) : alt ? name.substr(4) : "";
                uint8_t scan;
                if ((ctrl || alt) && rest.size() == 1 && scan_of_letter(rest[0], scan)) {
                    sim::Keystroke k = make(scan);
                    k.ctrl = ctrl;
                    k.alt = alt;
                    keys.push_back(k);
                    found = true;
                }
            }
            if (!found) {
                error = "unknown key {" + name + "}";
                return false;
            }
            // Stops on the '}' itself; the loop's ++i then steps past it.
            i = end;
            continue;
        }
        sim::Keystroke k;
        if (!key_for_byte((uint8_t)c, k)) {
            error = "no key types the byte " + std::to_string((unsigned char)c);
            return false;
        }
        keys.push_back(k);
    }
    return true;
}

} // namespace host
