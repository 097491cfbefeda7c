// Reading a line trace as it comes, a piece at a time, into an analyser:
// any input, however long, cut short, binary or foreign, in bounded memory.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "diagnosis/analyser.h"

namespace diagnosis {

class TraceReader {
public:
    explicit TraceReader(Analyser& analyser) : analyser_(analyser) {}
    void feed(const char* data, size_t size);
    // The input has ended: a last line without its line end is read too.
    void finish();

    uint64_t lines() const { return lines_; }             // every line, the header included
    uint64_t trace_lines() const { return trace_lines_; } // lines that are trace events
    uint64_t foreign_lines() const { return foreign_; }
    bool header_seen() const { return header_; }

    // Lines longer than this are no trace lines (the longest event is far shorter).
    static constexpr size_t MAX_LINE = 512;

private:
    void line(const char* s, size_t n);

    Analyser& analyser_;
    std::string pending_;
    bool overlong_ = false;
    uint64_t lines_ = 0, trace_lines_ = 0, foreign_ = 0;
    bool header_ = false;
};

} // namespace diagnosis
