// Every way a download can fail, as the modem stand-in orders it, and what
// the trace analysis must say of it, seen from orv's end: one table for the
// tests of either end's trace.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "diagnosis/analyser.h"
#include "tests/diagnosis/diagnosis_fixtures.h"

namespace diagtest {

struct FailureCase {
    // Used as the test's parameter name and as the key of failure_case(), so it must be unique and
    // made of letters, digits and underscores, as GoogleTest requires.
    const char* name;
    const char* options; // the stand-in's faults
    // Compared with the exit status of the real program, with the status the analysis reads from
    // the trace, and with the "exit" field of the report's end line. Zero does not mean that all
    // went well: config_held ends with 0 although its outcome is ConfigNotTaken.
    int exit_code;
    // ConfigNotTaken also makes the test compare the line number orv prints with the one the
    // analysis found.
    diagnosis::Outcome outcome;
    // Compared whole, character by character, and also looked for as it stands between quotes in
    // the report's JSON line, so it should hold no quote or backslash. It is a std::string because
    // a row may join it from parts.
    std::string sentence;        // {R}: the record that holds the byte at fault_offset
    // Set it exactly when the sentence holds {R}. The test asserts that a row with an image has
    // the placeholder; a row with {R} but no image would keep the literal text {R} and match
    // nothing.
    const char* image = nullptr; // for {R}: LOADER_IMAGE or CODE_IMAGE
    // Counted from zero and equal to the number after @ in the options, so change both together.
    // The sentence's byte count is one higher: fail-loader=24@1000 stops the stream after 1,001
    // bytes, the last of them being the byte at offset 1000.
    uint64_t fault_offset = 0;
};

// Builds a new vector at each call, with the rows in the order of a download: handshake, flash
// erase, streams, verdicts, configuration. The sentences hold for a run with /P and /Q and no /B
// switch: the rates, waits and percentages in them are literal text, so a run at another speed
// needs other sentences.
inline std::vector<FailureCase> failure_cases() {
    using O = diagnosis::Outcome;
    // The front part of a sentence, ending in a colon and a space so that the advice can be added
    // straight after it. Being a std::string, it lets + join it to a literal.
    const std::string entry =
        "the modem never answered the entry sequence at 57,600 bit/s (nothing came back in 180 ticks): ";
    // Some exit codes are the modem's own byte in decimal: erase-end=0x41 gives 65 and
    // verdict-code=0xC8 gives 200. An unknown byte in mid-stream gives 32 instead, whatever it
    // was: 0x41 in code_unknown_byte, and 20 (0x14) in loader_verdict_byte_mid_stream, which
    // counts as a verdict only once the stream is over. The sizes 6,187 and 319,820 are written
    // out by hand, so new images mean editing those rows, while {R} is worked out afresh from the
    // image.
    return {
        // The handshake.
        {.name = "silent",
         .options = "silent",
         .exit_code = 15,
         .outcome = O::NoReady,
         .sentence = entry + "check the cable, the port and that the modem is on"},
        {.name = "junk_no_ready",
         .options = "ready=none,junk=3",
         .exit_code = 15,
         .outcome = O::NoReady,
         .sentence =
             "the modem answered the entry sequence at 57,600 bit/s with 3 bytes (the first 0x0D) but no ready answer "
             "(0x3F, 0xE3 or 0xE4) in 180 ticks: it is not ready to take a download"},
        {.name = "echo_in_drain",
         .options = "echo-delay-ms=50",
         .exit_code = 15,
         .outcome = O::EchoInDrain,
         .sentence =
             "the echo of the sync byte came 51 ms after it, while this end still listened at 19,200 bit/s: it was "
             "garbled"},
        {.name = "wrong_echo",
         .options = "echo=0x52",
         .exit_code = 15,
         .outcome = O::EchoWrong,
         .sentence =
             "the modem answered the sync byte with 0x52 at 9,600 bit/s, 151 ms after it, not with its echo 0x51"},
        {.name = "no_echo",
         .options = "echo=none",
         .exit_code = 15,
         .outcome = O::EchoMissing,
         .sentence =
             "the modem never echoed the sync byte: nothing came in the 9.8 s this end listened at 9,600 bit/s after "
             "sending it at 19,200 bit/s"},
        {.name = "short_identity",
         .options = "short-identity=2",
         .exit_code = 15,
         .outcome = O::IdentityShort,
         .sentence = "the modem sent only 2 of its 4 identity bytes after the echo, so this end refused it"},
        {.name = "platform",
         .options = "platform=14",
         .exit_code = 16,
         .outcome = O::PlatformRefused,
         .sentence =
             "the modem reports platform 14 (0x0E), which this download does not support (13, 12, 2, 5 or 9): it is "
             "another model"},
        {.name = "platform_top_bit",
         .options = "platform=0x8D",
         .exit_code = 16,
         .outcome = O::PlatformRefused,
         .sentence =
             "the modem reports platform -115 (0x8D), which this download does not support (13, 12, 2, 5 or 9): it is "
             "another model"},
        {.name = "country",
         .options = "country=7",
         .exit_code = 18,
         .outcome = O::CountryRefused,
         .sentence = "the modem reports country 0x07, which this download does not support (0x00 or 0xE2): it is made "
                     "for another "
                     "country"},
        {.name = "zero_byte",
         .options = "zero=5",
         .exit_code = 15,
         .outcome = O::ZeroRefused,
         .sentence = "the modem's third identity byte was 0x05 where it must be 0x00, so this end refused it"},
        {.name = "code_pass_no_restart",
         .options = "restart-ms=20000/2000",
         .exit_code = 15,
         .outcome = O::NoReady,
         .sentence = "the modem took the loader but never answered the entry sequence of the code pass at 57,600 bit/s "
                     "(nothing "
                     "came back in 180 ticks): it did not restart into the loader"},
        // The flash erase.
        {.name = "erase_error",
         .options = "erase-end=27",
         .exit_code = 27,
         .outcome = O::EraseFailed,
         .sentence = "the modem ended its flash erase on the loader pass with 27 (a block erase error) instead of 22"},
        {.name = "erase_start_twice",
         .options = "erase-end=21",
         .exit_code = 21,
         .outcome = O::EraseFailed,
         .sentence =
             "the modem ended its flash erase on the loader pass with 21 (its erase start, again) instead of 22"},
        {.name = "erase_other_byte",
         .options = "erase-end=0x41",
         .exit_code = 65,
         .outcome = O::EraseFailed,
         .sentence = "the modem ended its flash erase on the loader pass with 0x41 instead of 22"},
        {.name = "erase_never_ends",
         .options = "erase-end=none",
         .exit_code = 13,
         .outcome = O::EraseSilent,
         .sentence = "the modem began its flash erase (0x15) on the loader pass but never reported its end (nothing in "
                     "60.0 s)"},
        {.name = "erase_never_starts",
         .options = "erase-start=none,erase-end=none",
         .exit_code = 13,
         .outcome = O::EraseSilent,
         .sentence =
             "the modem accepted the loader pass but never reported the start of its flash erase (nothing in 60.0 s)"},
        // The streams.
        {.name = "loader_line_checksum",
         .options = "fail-loader=24@1000",
         .exit_code = 24,
         .outcome = O::StreamError,
         .sentence =
             "the modem stopped the stream with 24 after 1,001 bytes of the loader: a bad line checksum in record {R}",
         .image = LOADER_IMAGE,
         .fault_offset = 1000},
        {.name = "code_crc",
         .options = "fail-code=25@20000",
         .exit_code = 25,
         .outcome = O::StreamError,
         .sentence =
             "the modem stopped the stream with 25 after 20,001 bytes of the modem code: a CRC error in record {R}",
         .image = CODE_IMAGE,
         .fault_offset = 20000},
        {.name = "code_gap",
         .options = "fail-code=26@2000",
         .exit_code = 26,
         .outcome = O::StreamError,
         .sentence = "the modem stopped the stream with 26 after 2,001 bytes of the modem code: an inter-gap timeout, "
                     "it waited "
                     "too long for the next byte of record {R} (the longest gap this end left was 24 ms)",
         .image = CODE_IMAGE,
         .fault_offset = 2000},
        {.name = "code_block_erase",
         .options = "fail-code=27@3000",
         .exit_code = 27,
         .outcome = O::StreamError,
         .sentence = "the modem stopped the stream with 27 after 3,001 bytes of the modem code: a block erase error at "
                     "record {R}",
         .image = CODE_IMAGE,
         .fault_offset = 3000},
        {.name = "code_write",
         .options = "fail-code=28@4000",
         .exit_code = 28,
         .outcome = O::StreamError,
         .sentence = "the modem stopped the stream with 28 after 4,001 bytes of the modem code: a flash write error at "
                     "record {R}",
         .image = CODE_IMAGE,
         .fault_offset = 4000},
        {.name = "code_voltage",
         .options = "fail-code=29@5000",
         .exit_code = 29,
         .outcome = O::StreamError,
         .sentence = "the modem stopped the stream with 29 after 5,001 bytes of the modem code: bad programming "
                     "voltage at record "
                     "{R}",
         .image = CODE_IMAGE,
         .fault_offset = 5000},
        {.name = "code_unknown_byte",
         .options = "fail-code=0x41@500",
         .exit_code = 32,
         .outcome = O::StreamUnknown,
         .sentence = "the modem sent 0x41 during the modem code after 501 bytes (record {R}), which this end takes for "
                     "an unknown "
                     "message: it ended the transfer",
         .image = CODE_IMAGE,
         .fault_offset = 500},
        {.name = "loader_verdict_byte_mid_stream",
         .options = "fail-loader=20@100",
         .exit_code = 32,
         .outcome = O::StreamUnknown,
         .sentence =
             "the modem sent 0x14 during the loader after 101 bytes (record {R}), which this end takes for an unknown "
             "message: it ended the transfer",
         .image = LOADER_IMAGE,
         .fault_offset = 100},
        {.name = "code_held",
         .options = "xoff-code=forever@1000",
         .exit_code = 13,
         .outcome = O::StreamStalled,
         .sentence =
             "the modem held the line with XOFF after 1,001 bytes of the modem code and did not let it go in 180 ticks "
             "(9.9 s)"},
        {.name = "loader_held",
         .options = "xoff-loader=forever@3000",
         .exit_code = 13,
         .outcome = O::StreamStalled,
         .sentence = "the modem held the line with XOFF after 3,001 bytes of the loader and did not let it go in 180 "
                     "ticks (9.9 "
                     "s)"},
        // The verdicts.
        {.name = "loader_no_verdict",
         .options = "verdict-loader=none",
         .exit_code = 13,
         .outcome = O::VerdictMissing,
         .sentence = "the modem took the whole of the loader (6,187 bytes) but gave no verdict in 108 ticks (5.9 s)"},
        {.name = "loader_bad_verdict",
         .options = "verdict-loader=25",
         .exit_code = 25,
         .outcome = O::VerdictFailed,
         .sentence =
             "the modem's verdict on the loader was 25 (a bad CRC), not 20, after all 6,187 bytes had gone out"},
        {.name = "code_no_verdict",
         .options = "verdict-code=none",
         .exit_code = 13,
         .outcome = O::VerdictMissing,
         .sentence =
             "the modem took the whole of the modem code (319,820 bytes) but gave no verdict in 108 ticks (5.9 s)"},
        {.name = "code_verdict_byte",
         .options = "verdict-code=0xC8",
         .exit_code = 200,
         .outcome = O::VerdictFailed,
         .sentence = "the modem's verdict on the modem code was 0xC8, not 20, after all 319,820 bytes had gone out"},
        // The configuration runner.
        {.name = "config_held",
         .options = "xoff-config=forever@1",
         .exit_code = 0,
         .outcome = O::ConfigNotTaken,
         .sentence = "the download went through, but the modem did not take configuration line 2: it held the line "
                     "with XOFF and "
                     "never let it go"},
        {.name = "config_errors",
         .options = "config=error",
         .exit_code = 0,
         .outcome = O::Success,
         .sentence =
             "the download went through: the loader (6,187 bytes) and the modem code (319,820 bytes) at 57,600 bit/s, "
             "the "
             "line 91.2% busy during the modem code, in 67.5 s; of 3 configuration lines, 3 answered ERROR (the first: "
             "line 1)"},
        {.name = "config_unanswered",
         .options = "config=mute",
         .exit_code = 0,
         .outcome = O::Success,
         .sentence =
             "the download went through: the loader (6,187 bytes) and the modem code (319,820 bytes) at 57,600 bit/s, "
             "the "
             "line 91.2% busy during the modem code, in 67.5 s; the modem answered none of 3 configuration lines"},
        {.name = "good",
         .options = "",
         .exit_code = 0,
         .outcome = O::Success,
         .sentence = "the download went through: the loader (6,187 bytes) and the modem code (319,820 bytes) at 57,600 "
                     "bit/s, the "
                     "line 91.2% busy during the modem code, in 67.5 s; 3 configuration lines answered"},
    };
}

// A case is shown by its name.
inline void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

// The case of that name (a name the table lacks fails the test).
inline const FailureCase& failure_case(const std::string& name) {
    // Static, so the table is built once, at the first call, and the references handed out stay
    // valid until the program ends.
    static const std::vector<FailureCase> all = failure_cases();
    // The comparison is by content, since name is a std::string, and the first match wins: a
    // second row with the same name would never be found here.
    for (const FailureCase& c : all)
        if (name == c.name) return c;
    // ADD_FAILURE marks the test as failed but does not leave the function, so something must
    // still be returned. FAIL() would not compile here, because it returns from a void function
    // only.
    ADD_FAILURE() << "no failure case named " << name;
    // Static for the same reason as the table: the caller gets a reference. Its exit code of -1
    // matches no real exit status, which lies between 0 and 255, and its null image keeps
    // expected_sentence() from opening a file.
    static const FailureCase none{
        .name = "", .options = "", .exit_code = -1, .outcome = diagnosis::Outcome::NoDownload, .sentence = ""};
    return none;
}

// Its sentence with {R} filled in: the record that holds the byte at the
// fault offset, counted in the image file itself.
inline std::string expected_sentence(const FailureCase& c) {
    // Works on a copy, because the row is const and may be shared: its {R} stays in place for the
    // next call.
    std::string sentence = c.sentence;
    // Finds the first {R} only, so a sentence can name one record.
    size_t at = sentence.find("{R}");
    // Both tests are needed: the first keeps a null path from read_file(), the second keeps npos
    // from replace(), which would throw. The 3 is the length of {R}. For code_crc, the record that
    // holds byte 20000 of CODE_IMAGE is looked up and its number put in. The image is read at each
    // such call, and not at all for rows without one.
    if (c.image && at != std::string::npos)
        sentence.replace(at, 3, grouped_number(record_holding(read_file(c.image), c.fault_offset)));
    return sentence;
}

} // namespace diagtest
