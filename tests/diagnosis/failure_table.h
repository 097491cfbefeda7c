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
    // The key by which failure_case finds the row. The modem-end test also makes it part of a
    // gtest parameter name, so it must be unique and hold only letters, digits and underscores.
    const char* name;
    const char* options; // the stand-in's faults
    // Often the byte the modem ended with: 27 for a failed erase, 65 for 0x41 there, 200 for a
    // 0xC8 verdict. An unknown byte in mid stream gives 32 instead, and a fault in the
    // configuration lines still gives 0.
    int exit_code;
    // Finer than the exit code: 15 covers a silent modem, a wrong echo and a short identity alike,
    // and 0 covers both Success and ConfigNotTaken.
    diagnosis::Outcome outcome;
    // Compared as a whole, figures included, so any change of wording in the analyser must be made
    // here too. It may hold {R} once at most, since expected_sentence fills in only the first.
    std::string sentence;        // {R}: the record that holds the byte at fault_offset
    const char* image = nullptr; // for {R}: LOADER_IMAGE or CODE_IMAGE
    // Counted from 0 and equal to the number after @ in the options. The sentence counts bytes
    // instead, so it says one more: a fault at 1000 is reported after 1,001 bytes.
    uint64_t fault_offset = 0;
};

// Builds the whole table anew on each call. Code that wants a single row goes through
// failure_case, which keeps one copy.
inline std::vector<FailureCase> failure_cases() {
    using O = diagnosis::Outcome;
    // Ends in a colon and a space, so the row that uses it adds only the advice.
    const std::string entry =
        "the modem never answered the entry sequence at 57,600 bit/s (nothing came back in 180 ticks): ";
    // Rows follow the order of a download, from handshake to configuration lines. Times such as 51
    // ms or 67.5 s are exact, so they fit only a run whose clock repeats itself; the real-time
    // test leaves them open. The image sizes, 6,187 and 319,820 bytes, are written out and change
    // with the images, while {R} follows them by itself. Platform 0x8D shows as -115 because the
    // byte is read as signed: 141 - 256. Byte 0x14 is 20, the good verdict, yet in mid stream it
    // counts as unknown.
    return {
        // The handshake.
        {"silent", "silent", 15, O::NoReady, entry + "check the cable, the port and that the modem is on"},
        {"junk_no_ready", "ready=none,junk=3", 15, O::NoReady,
         "the modem answered the entry sequence at 57,600 bit/s with 3 bytes (the first 0x0D) but no ready answer "
         "(0x3F, 0xE3 or 0xE4) in 180 ticks: it is not ready to take a download"},
        {"echo_in_drain", "echo-delay-ms=50", 15, O::EchoInDrain,
         "the echo of the sync byte came 51 ms after it, while this end still listened at 19,200 bit/s: it was "
         "garbled"},
        {"wrong_echo", "echo=0x52", 15, O::EchoWrong,
         "the modem answered the sync byte with 0x52 at 9,600 bit/s, 151 ms after it, not with its echo 0x51"},
        {"no_echo", "echo=none", 15, O::EchoMissing,
         "the modem never echoed the sync byte: nothing came in the 9.8 s this end listened at 9,600 bit/s after "
         "sending it at 19,200 bit/s"},
        {"short_identity", "short-identity=2", 15, O::IdentityShort,
         "the modem sent only 2 of its 4 identity bytes after the echo, so this end refused it"},
        {"platform", "platform=14", 16, O::PlatformRefused,
         "the modem reports platform 14 (0x0E), which this download does not support (13, 12, 2, 5 or 9): it is "
         "another model"},
        {"platform_top_bit", "platform=0x8D", 16, O::PlatformRefused,
         "the modem reports platform -115 (0x8D), which this download does not support (13, 12, 2, 5 or 9): it is "
         "another model"},
        {"country", "country=7", 18, O::CountryRefused,
         "the modem reports country 0x07, which this download does not support (0x00 or 0xE2): it is made for another "
         "country"},
        {"zero_byte", "zero=5", 15, O::ZeroRefused,
         "the modem's third identity byte was 0x05 where it must be 0x00, so this end refused it"},
        {"code_pass_no_restart", "restart-ms=20000/2000", 15, O::NoReady,
         "the modem took the loader but never answered the entry sequence of the code pass at 57,600 bit/s (nothing "
         "came back in 180 ticks): it did not restart into the loader"},
        // The flash erase.
        {"erase_error", "erase-end=27", 27, O::EraseFailed,
         "the modem ended its flash erase on the loader pass with 27 (a block erase error) instead of 22"},
        {"erase_start_twice", "erase-end=21", 21, O::EraseFailed,
         "the modem ended its flash erase on the loader pass with 21 (its erase start, again) instead of 22"},
        {"erase_other_byte", "erase-end=0x41", 65, O::EraseFailed,
         "the modem ended its flash erase on the loader pass with 0x41 instead of 22"},
        {"erase_never_ends", "erase-end=none", 13, O::EraseSilent,
         "the modem began its flash erase (0x15) on the loader pass but never reported its end (nothing in 60.0 s)"},
        {"erase_never_starts", "erase-start=none,erase-end=none", 13, O::EraseSilent,
         "the modem accepted the loader pass but never reported the start of its flash erase (nothing in 60.0 s)"},
        // The streams.
        {"loader_line_checksum", "fail-loader=24@1000", 24, O::StreamError,
         "the modem stopped the stream with 24 after 1,001 bytes of the loader: a bad line checksum in record {R}",
         LOADER_IMAGE, 1000},
        {"code_crc", "fail-code=25@20000", 25, O::StreamError,
         "the modem stopped the stream with 25 after 20,001 bytes of the modem code: a CRC error in record {R}",
         CODE_IMAGE, 20000},
        {"code_gap", "fail-code=26@2000", 26, O::StreamError,
         "the modem stopped the stream with 26 after 2,001 bytes of the modem code: an inter-gap timeout, it waited "
         "too long for the next byte of record {R} (the longest gap this end left was 24 ms)",
         CODE_IMAGE, 2000},
        {"code_block_erase", "fail-code=27@3000", 27, O::StreamError,
         "the modem stopped the stream with 27 after 3,001 bytes of the modem code: a block erase error at record {R}",
         CODE_IMAGE, 3000},
        {"code_write", "fail-code=28@4000", 28, O::StreamError,
         "the modem stopped the stream with 28 after 4,001 bytes of the modem code: a flash write error at record {R}",
         CODE_IMAGE, 4000},
        {"code_voltage", "fail-code=29@5000", 29, O::StreamError,
         "the modem stopped the stream with 29 after 5,001 bytes of the modem code: bad programming voltage at record "
         "{R}",
         CODE_IMAGE, 5000},
        {"code_unknown_byte", "fail-code=0x41@500", 32, O::StreamUnknown,
         "the modem sent 0x41 during the modem code after 501 bytes (record {R}), which this end takes for an unknown "
         "message: it ended the transfer",
         CODE_IMAGE, 500},
        {"loader_verdict_byte_mid_stream", "fail-loader=20@100", 32, O::StreamUnknown,
         "the modem sent 0x14 during the loader after 101 bytes (record {R}), which this end takes for an unknown "
         "message: it ended the transfer",
         LOADER_IMAGE, 100},
        {"code_held", "xoff-code=forever@1000", 13, O::StreamStalled,
         "the modem held the line with XOFF after 1,001 bytes of the modem code and did not let it go in 180 ticks "
         "(9.9 s)"},
        {"loader_held", "xoff-loader=forever@3000", 13, O::StreamStalled,
         "the modem held the line with XOFF after 3,001 bytes of the loader and did not let it go in 180 ticks (9.9 "
         "s)"},
        // The verdicts.
        {"loader_no_verdict", "verdict-loader=none", 13, O::VerdictMissing,
         "the modem took the whole of the loader (6,187 bytes) but gave no verdict in 108 ticks (5.9 s)"},
        {"loader_bad_verdict", "verdict-loader=25", 25, O::VerdictFailed,
         "the modem's verdict on the loader was 25 (a bad CRC), not 20, after all 6,187 bytes had gone out"},
        {"code_no_verdict", "verdict-code=none", 13, O::VerdictMissing,
         "the modem took the whole of the modem code (319,820 bytes) but gave no verdict in 108 ticks (5.9 s)"},
        {"code_verdict_byte", "verdict-code=0xC8", 200, O::VerdictFailed,
         "the modem's verdict on the modem code was 0xC8, not 20, after all 319,820 bytes had gone out"},
        // The configuration runner.
        {"config_held", "xoff-config=forever@1", 0, O::ConfigNotTaken,
         "the download went through, but the modem did not take configuration line 2: it held the line with XOFF and "
         "never let it go"},
        {"config_errors", "config=error", 0, O::Success,
         "the download went through: the loader (6,187 bytes) and the modem code (319,820 bytes) at 57,600 bit/s, the "
         "line 91.2% busy during the modem code, in 67.5 s; of 3 configuration lines, 3 answered ERROR (the first: "
         "line 1)"},
        {"config_unanswered", "config=mute", 0, O::Success,
         "the download went through: the loader (6,187 bytes) and the modem code (319,820 bytes) at 57,600 bit/s, the "
         "line 91.2% busy during the modem code, in 67.5 s; the modem answered none of 3 configuration lines"},
        {"good", "", 0, O::Success,
         "the download went through: the loader (6,187 bytes) and the modem code (319,820 bytes) at 57,600 bit/s, the "
         "line 91.2% busy during the modem code, in 67.5 s; 3 configuration lines answered"},
    };
}

// A case is shown by its name.
inline void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

// The case of that name (a name the table lacks fails the test).
inline const FailureCase& failure_case(const std::string& name) {
    // Built on the first call and kept until the program ends, so the references handed out stay
    // valid; a local vector would leave them dangling.
    static const std::vector<FailureCase> all = failure_cases();
    // The std::string on the left makes this compare the characters, not the pointers. The first
    // match wins.
    for (const FailureCase& c : all)
        if (name == c.name) return c;
    // ADD_FAILURE marks the test as failed but lets it run on, so a value must still be returned.
    // A fatal FAIL() would not compile in a function that returns something.
    ADD_FAILURE() << "no failure case named " << name;
    // Static for the same reason as the table: the caller gets a reference. Exit code -1 and
    // NoDownload appear in no row, so this case can't be taken for a real one.
    static const FailureCase none{"", "", -1, diagnosis::Outcome::NoDownload, ""};
    return none;
}

// Its sentence with {R} filled in: the record that holds the byte at the
// fault offset, counted in the image file itself.
inline std::string expected_sentence(const FailureCase& c) {
    // A copy, so that the row in the shared table keeps its {R} for the next caller.
    std::string sentence = c.sentence;
    size_t at = sentence.find("{R}");
    // Without an image or a placeholder the sentence goes back unchanged. The record is worked out
    // from the image and not taken from the analysis, which makes it an independent check: for
    // code_crc, offset 20000 lies in record 954, and that number takes the place of the three
    // characters {R}.
    if (c.image && at != std::string::npos)
        sentence.replace(at, 3, grouped_number(record_holding(read_file(c.image), c.fault_offset)));
    return sentence;
}

} // namespace diagtest
