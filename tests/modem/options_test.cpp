// The stand-in's option text.
#include <gtest/gtest.h>

#include <functional>

#include "modem/options.h"

namespace {

using modem::Options;

// Pairs an option text with a check on the options parsed from it. A failed check prints the text
// alone, not the field that was wrong.
struct Good {
    const char* text;
    std::function<bool(const Options&)> holds;
};

// A bare value goes to both the loader and the code half of an item, while a slash sets them
// apart: ready=0xE3 gives 0xE3 twice, ready=none/0xe4 gives NO_BYTE and 0xE4. Hex digits count in
// either case.
TEST(ModemOptions, ValidTextsSetWhatTheySay) {
    const Good cases[] = {
        {"",
         [](const Options& o) { return o.ready.loader == 0x3F && o.verdict.code == 20 && !o.silent && o.xon_at_end; }},
        {"ready=0xE3", [](const Options& o) { return o.ready.loader == 0xE3 && o.ready.code == 0xE3; }},
        {"ready=none/0xe4", [](const Options& o) { return o.ready.loader == modem::NO_BYTE && o.ready.code == 0xE4; }},
        {" junk = 3 , echo=none", [](const Options& o) { return o.junk.loader == 3 && o.echo.code == modem::NO_BYTE; }},
        {"echo=ok/0x52", [](const Options& o) { return o.echo.loader == 0x51 && o.echo.code == 0x52; }},
        {"country=0xE2,platform=0x8D,zero=1,last=255",
         [](const Options& o) {
             // Country and zero are read from the loader half, platform and last from the code
             // half, so the row shows bare values reaching either side.
             return o.country.loader == 0xE2 && o.platform.code == 0x8D && o.zero.loader == 1 && o.last.code == 255;
         }},
        {"platform=13/5", [](const Options& o) { return o.platform.loader == 13 && o.platform.code == 5; }},
        {"short-identity=2", [](const Options& o) { return o.identity_count.loader == 2; }},
        {"erase-start=27,erase-end=0x80,erase-ms=10",
         [](const Options& o) {
             return o.erase_start.loader == 27 && o.erase_end.code == 0x80 && o.erase_ms.loader == 10;
         }},
        {"fail-code=25@5000",
         [](const Options& o) {
             // The fault belongs to the named pass: byte 25 at offset 5000 in the code half, with
             // the loader half still off.
             return o.fail.code.on && o.fail.code.byte == 25 && o.fail.code.offset == 5000 && !o.fail.loader.on;
         }},
        {"xoff-loader=forever@7",
         [](const Options& o) { return o.xoff.loader.on && o.xoff.loader.forever && o.xoff.loader.offset == 7; }},
        {"xoff-code=300@0x10",
         [](const Options& o) {
             // Before the @ stands a length in ms, after it an offset that may be hex: 300@0x10
             // gives 300 ms at 16.
             return o.xoff.code.on && !o.xoff.code.forever && o.xoff.code.ms == 300 && o.xoff.code.offset == 16;
         }},
        {"verdict-loader=none,verdict-code=0xC8",
         [](const Options& o) { return o.verdict.loader == modem::NO_BYTE && o.verdict.code == 0xC8; }},
        {"restart-ms=5000/100,calc-ms=7",
         [](const Options& o) {
             return o.restart_ms.loader == 5000 && o.restart_ms.code == 100 && o.calc_ms.code == 7;
         }},
        {"config=ERROR,config-pause-ms=300",
         [](const Options& o) { return o.config == modem::ConfigAnswer::Error && o.config_pause_ms == 300; }},
        {"config=mute", [](const Options& o) { return o.config == modem::ConfigAnswer::Mute && !o.chatter; }},
        {"xon-at-end=no", [](const Options& o) { return !o.xon_at_end; }},
        {"chatter-ms=0", [](const Options& o) { return o.chatter && o.chatter_ms == 0; }},
        {"chatter-ms=500", [](const Options& o) { return o.chatter && o.chatter_ms == 500; }},
        {"buffer=64,highwater=40,lowwater=8,flash-write-us-per-byte=0,gap-limit-ms=50",
         [](const Options& o) {
             // A write time of zero is a valid setting, and the three sizes keep their order: 8
             // below 40 below 64.
             return o.buffer == 64 && o.highwater == 40 && o.lowwater == 8 && o.flash_write_us_per_byte == 0 &&
                    o.gap_limit_ms == 50;
         }},
        {"silent,start=loader,", [](const Options& o) { return o.silent && o.starts_in_loader; }},
    };
    for (const Good& c : cases) {
        // Fresh options for each row, so nothing set by an earlier text can satisfy a later check.
        Options o;
        std::string error;
        // A refused text leaves nothing worth checking, so this ends the whole test, while a
        // failed check below lets the remaining rows run.
        ASSERT_TRUE(modem::parse_options(c.text, o, error)) << c.text << ": " << error;
        EXPECT_TRUE(c.holds(o)) << c.text;
    }
}

TEST(ModemOptions, BadTextsAreRefusedWithTheItemNamed) {
    // The error must contain the string in named: the whole item in most rows, the bare name for
    // colour and highwater.
    struct Bad {
        const char* text;
        const char* named;
    };
    // Several rows sit at the edge of a range: country=256 is one more than a byte holds, and
    // 99999999999 is beyond the 4294967295 of 32 bits.
    const Bad cases[] = {
        {"colour=red", "colour"},
        {"ready=0x40", "ready=0x40"},
        {"ready", "ready"},
        {"junk=-1", "junk=-1"},
        {"country=256", "country=256"},
        {"country=0x", "country=0x"},
        {"platform=13/5/2", "platform=13/5/2"},
        {"fail-loader=25", "fail-loader=25"},
        {"fail-code=25@", "fail-code=25@"},
        {"xoff-code=soon@5", "xoff-code=soon@5"},
        {"short-identity=5", "short-identity=5"},
        {"erase-ms=", "erase-ms="},
        {"start=new", "start=new"},
        {"config=maybe", "config=maybe"},
        {"chatter-ms=soon", "chatter-ms=soon"},
        {"xon-at-end=maybe", "xon-at-end=maybe"},
        {"erase-ms=99999999999", "erase-ms=99999999999"},
        {"highwater=300", "highwater"},
        {"silent=1", "silent=1"},
    };
    for (const Bad& c : cases) {
        Options o;
        // A marker set before parsing, so that storing a bad junk value or replacing the options
        // wholesale shows up below.
        o.junk.loader = 9;
        std::string error;
        EXPECT_FALSE(modem::parse_options(c.text, o, error)) << c.text;
        // A substring search, which leaves the rest of the message free to change.
        EXPECT_NE(error.find(c.named), std::string::npos) << c.text << " -> " << error;
        EXPECT_EQ(o.junk.loader, 9u) << "a refused text leaves the options alone: " << c.text;
    }
}

} // namespace
