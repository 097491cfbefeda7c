// What the trace analysis tests share: the real programs run as processes
// (orv in virtual time with its trace and report, orv-trace), a trace file
// read through the analyser, and an independent walk over an image's records.
#pragma once
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "diagnosis/analyser.h"
#include "diagnosis/trace_reader.h"
#include "tests/support/test_process.h"

namespace diagtest {

inline const std::string ORV = ORV_PROGRAM;
inline const std::string ORV_TRACE_TOOL = ORV_TRACE_PROGRAM;
inline const char* const LOADER_IMAGE = ORV_LOADER_IMAGE;
inline const char* const CODE_IMAGE = ORV_CODE_IMAGE;
// Three commands for the configuration runner: two the stand-in answers OK.
inline const char* const CONFIG_FILE = "ATZ\r\nAT&F\r\nATS0=1\r\n";

using testproc::slurp;

inline std::string read_file(const std::string& path) { return slurp(path); }

struct Scratch : testproc::TempDir {
    Scratch() : testproc::TempDir("orv-diagnosis", "DIAGNOSIS_KEEP") {}
};

inline std::string last_line(const std::string& text) {
    size_t end = text.size();
    while (end > 0 && text[end - 1] == '\n') --end;
    size_t begin = text.rfind('\n', end ? end - 1 : 0);
    begin = begin == std::string::npos || end == 0 ? 0 : begin + 1;
    return text.substr(begin, end - begin);
}

// 150000 -> "150,000", as a person writes it.
inline std::string grouped_number(uint64_t n) {
    std::string digits = std::to_string(n), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

// The record (counted from 1) that holds the image byte at offset: each
// record is its count byte, two address bytes, a type, the data and a
// checksum.
inline uint64_t record_holding(const std::string& image, uint64_t offset) {
    uint64_t start = 0, record = 1;
    while (start < image.size()) {
        uint64_t length = 5u + (uint8_t)image[start];
        if (offset < start + length) return record;
        start += length;
        ++record;
    }
    return 0;
}

struct OrvRun {
    int exit_code = -1;
    std::string out, err;
};

// orv in virtual time against the stand-in with these options, in dir with
// the configuration file, writing dir/trace.txt and dir/report.jsonl.
inline OrvRun run_orv_virtual(const testproc::TempDir& dir, const std::string& options,
                              const std::vector<std::string>& switches) {
    std::ofstream(dir / "hvn.cfg", std::ios::binary) << CONFIG_FILE;
    std::vector<std::string> argv = {ORV};
    argv.insert(argv.end(), switches.begin(), switches.end());
    std::vector<std::string> env = {"ORV_CLOCK=virtual", "ORV_COM2=modem" + (options.empty() ? "" : ":" + options),
                                    "ORV_TRACE=" + dir / "trace.txt", "ORV_REPORT=" + dir / "report.jsonl"};
    testproc::StartOptions o;
    o.dir = dir.path;
    o.out_path = dir / "orv.out";
    o.err_path = dir / "orv.err";
    testproc::Process p;
    OrvRun r;
    if (!testproc::start(p, argv, env, o)) return r;
    EXPECT_TRUE(p.wait(120000)) << "orv did not end";
    r.exit_code = p.code();
    r.out = slurp(dir / "orv.out");
    r.err = slurp(dir / "orv.err");
    return r;
}

using TraceToolRun = testproc::Ran;

inline TraceToolRun run_orv_trace(const std::vector<std::string>& args) {
    Scratch dir;
    std::vector<std::string> argv = {ORV_TRACE_TOOL};
    argv.insert(argv.end(), args.begin(), args.end());
    TraceToolRun r = testproc::run_to_end(argv, {}, dir.path, 120000);
    EXPECT_NE(r.code, -1) << "orv-trace did not end";
    return r;
}

// A trace file through the reader, in pieces as a file is read.
inline diagnosis::Analysis analyse_file(const std::string& path) {
    diagnosis::Analyser analyser;
    diagnosis::TraceReader reader(analyser);
    std::FILE* f = std::fopen(path.c_str(), "rb");
    EXPECT_NE(f, nullptr) << path;
    if (!f) return analyser.result();
    static char buffer[1 << 16];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) reader.feed(buffer, n);
    std::fclose(f);
    reader.finish();
    return analyser.result();
}

// A trace cut after each line that a wait follows (20 ms without an event)
// or that holds the line (an XOFF, heard or sent), before before_ms: the
// analysis at each cut, as a reader polling a live trace would see it.
struct Cut {
    size_t lines = 0;  // kept, the header included
    std::string last;  // the last line kept
    bool held = false; // it is an XOFF
    diagnosis::Analysis a;
};
inline std::vector<Cut> cuts_of(const std::string& trace, double before_ms) {
    std::vector<std::string> lines;
    std::istringstream in(trace);
    for (std::string line; std::getline(in, line);) lines.push_back(line + "\n");
    diagnosis::Analyser analyser;
    diagnosis::TraceReader reader(analyser);
    std::vector<Cut> cuts;
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        reader.feed(lines[i].data(), lines[i].size()); // one pass: asked at every cut as the lines come
        if (lines[i][0] == '#' || std::atof(lines[i].c_str()) >= before_ms) continue;
        bool wait = std::atof(lines[i + 1].c_str()) - std::atof(lines[i].c_str()) >= 20;
        bool held = lines[i].find("XOFF seen") != std::string::npos || lines[i].find(" MODEM T 0x13 ") != std::string::npos;
        if (!wait && !held) continue;
        Cut c;
        c.lines = i + 1;
        c.last = lines[i];
        c.held = held;
        c.a = analyser.result();
        cuts.push_back(std::move(c));
    }
    return cuts;
}

// A cut trace holds no decision and no exit code: it ends during a phase
// and says so, and names no wait it does not cover.
inline void expect_undecided(const Cut& c) {
    const diagnosis::Analysis& a = c.a;
    SCOPED_TRACE("cut after line " + std::to_string(c.lines) + ": " + c.last);
    EXPECT_EQ(a.status, -1) << "an exit code the trace does not hold: " << a.sentence;
    EXPECT_FALSE(a.end_seen);
    if (a.bytes_pc == 0) {
        // Before the entry sequence: the line set up, nothing sent.
        EXPECT_EQ(a.outcome, diagnosis::Outcome::NoDownload) << a.sentence;
        return;
    }
    EXPECT_EQ(a.outcome, diagnosis::Outcome::Incomplete) << a.sentence;
    EXPECT_NE(a.sentence.find("the trace ends during "), std::string::npos) << a.sentence;
    for (const char* invented : {"ticks", "nothing in", "did not let it go", "no verdict"})
        EXPECT_EQ(a.sentence.find(invented), std::string::npos) << a.sentence;
}

// A field of one JSON line as written: a string with its quotes, or the
// number, true or false; "" when the line has none.
inline std::string field(const std::string& line, const std::string& name) {
    std::string key = "\"" + name + "\":";
    size_t at = line.find(key);
    if (at == std::string::npos) return "";
    at += key.size();
    size_t end = line[at] == '"' ? line.find('"', at + 1) + 1 : line.find_first_of(",}", at);
    return line.substr(at, end - at);
}

// A small strict JSON reader: true when text is one JSON value and nothing else.
struct Json {
    const std::string& s;
    size_t i = 0;
    void blanks() {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    }
    bool literal(const char* word) {
        size_t n = std::string(word).size();
        if (s.compare(i, n, word) != 0) return false;
        i += n;
        return true;
    }
    bool string() {
        if (s[i] != '"') return false;
        for (++i; i < s.size(); ++i) {
            unsigned char c = (unsigned char)s[i];
            if (c == '"') return ++i, true;
            if (c < 0x20) return false;
            if (c == '\\') {
                if (++i >= s.size()) return false;
                if (s[i] == 'u') {
                    for (int k = 0; k < 4; ++k)
                        if (++i >= s.size() || !isxdigit((unsigned char)s[i])) return false;
                } else if (std::string("\"\\/bfnrt").find(s[i]) == std::string::npos) {
                    return false;
                }
            }
        }
        return false;
    }
    bool number() {
        size_t start = i;
        if (s[i] == '-') ++i;
        while (i < s.size() && (isdigit((unsigned char)s[i]) || s[i] == '.' || s[i] == 'e' || s[i] == 'E' ||
                                s[i] == '+' || s[i] == '-'))
            ++i;
        return i > start && isdigit((unsigned char)s[i - 1]);
    }
    bool value() {
        blanks();
        if (i >= s.size()) return false;
        char c = s[i];
        bool ok;
        if (c == '{') ok = members('}', true);
        else if (c == '[') ok = members(']', false);
        else if (c == '"') ok = string();
        else if (c == 't') ok = literal("true");
        else if (c == 'f') ok = literal("false");
        else if (c == 'n') ok = literal("null");
        else ok = number();
        blanks();
        return ok;
    }
    bool members(char close, bool object) {
        ++i;
        blanks();
        if (i < s.size() && s[i] == close) return ++i, true;
        for (;;) {
            if (object) {
                blanks();
                if (i >= s.size() || !string()) return false;
                blanks();
                if (i >= s.size() || s[i++] != ':') return false;
            }
            if (!value()) return false;
            if (i >= s.size()) return false;
            if (s[i] == close) return ++i, true;
            if (s[i++] != ',') return false;
        }
    }
    static bool whole(const std::string& text) {
        Json j{text};
        return !text.empty() && text[0] == '{' && j.value() && j.i == text.size();
    }
};

} // namespace diagtest
