// The JSON reader fed any bytes, whole and line by line as the gang reads a
// run report: it answers, a value or a refusal with its reason, and never
// throws at its caller; a value it gives is no deeper than its bound.
#include <cstddef>
#include <cstdint>
#include <string>

#include "json/reader.h"

namespace {

int depth_of(const json::Value& v) {
    int deepest = 0;
    if (v.is_structured())
        for (const json::Value& item : v) {
            int d = depth_of(item) + 1;
            if (d > deepest) deepest = d;
        }
    return deepest;
}

void read_one(const std::string& text) {
    json::Value v;
    std::string error;
    bool ok = json::read(text, v, error);
    if (ok != error.empty()) __builtin_trap();
    if (!ok && !v.is_null()) __builtin_trap();
    if (ok && depth_of(v) > json::MAX_DEPTH) __builtin_trap();
    // The look-ups a reader makes, whatever the value is.
    (void)json::string_or(v, "event", "");
    (void)json::number_or(json::field(v, "modem"), "country", -1);
    (void)json::is_true(v, "ok");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    read_one(text);
    for (size_t at = 0, nl; at < text.size(); at = nl + 1) {
        nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        read_one(text.substr(at, nl - at));
    }
    return 0;
}
