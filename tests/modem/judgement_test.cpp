// orv-modem's judgement of a download: for each kind of order an option text
// gives, a journal that shows it carried out and one that does not.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "modem/options.h"
#include "modem/program/judgement.h"
#include "modem/standin.h"

namespace {

using modem::Order;

// Stands in a verdict slot when no verdict came, which keeps it apart from every byte a modem
// might send.
constexpr int NONE = modem::NO_BYTE;
// The judgement rows rest on the order of these two times, not on their size. The gap leaves room
// for a byte sent at 4990, after the loader pass was accepted but before the code pass was.
constexpr uint64_t LOADER_ACCEPTED_NS = 1000;
constexpr uint64_t CODE_ACCEPTED_NS = 5000;

// What a journal shows, in the few facts the judgement reads.
struct Facts {
    // In all three arrays index 0 is the loader pass and index 1 the code pass, the same numbering
    // as Row::pass.
    bool accepted[2];
    // Records taken from the pass's stream. A 0 beside an accepted pass describes one whose stream
    // never arrived, as after a failed erase.
    uint32_t records[2];
    int verdicts[2];
    std::vector<std::pair<uint8_t, uint64_t>> sent; // byte, start time
};

// Builds the journal by hand, without running a modem, so a row can also show a course of events
// that contradicts its options.
modem::Journal journal_of(const Facts& f) {
    modem::Journal j;
    const uint64_t at[2] = {LOADER_ACCEPTED_NS, CODE_ACCEPTED_NS};
    for (int p = 0; p < 2; ++p) {
        // A pass that was not accepted gets no entry at all, so these journals hold no refused
        // pass, only the absence of an accepted one.
        if (f.accepted[p]) {
            modem::PassSeen s;
            s.t_ns = at[p];
            // The index has to be stored because the position in passes does not give it: with
            // accepted {false, true} the code pass is the first entry.
            s.pass_index = p;
            s.accepted = true;
            j.passes.push_back(s);
        }
        // Records and verdicts are copied even for a pass that was not accepted, so the facts of a
        // row have to agree with each other by themselves.
        j.records[p] = f.records[p];
        j.verdicts[p] = f.verdicts[p];
    }
    for (const auto& [byte, t] : f.sent) {
        modem::SentChar c;
        c.byte = byte;
        c.start_ns = t;
        j.sent.push_back(c);
    }
    return j;
}

// Journals of the common ends.
const Facts WHOLE{{true, true}, {300, 15000}, {20, 20}, {}};
const Facts NOTHING{{false, false}, {0, 0}, {NONE, NONE}, {}};
// The loader stream ended well with verdict 20, but no code pass was accepted after it.
const Facts LOADER_ONLY{{true, false}, {300, 0}, {20, NONE}, {}};

// Takes the facts by value, so the shared constants such as WHOLE stay as they are and each row
// gets its own changed copy.
Facts with_verdicts(Facts f, int loader, int code) {
    f.verdicts[0] = loader;
    f.verdicts[1] = code;
    return f;
}

// Adds one sent byte to a copy of the facts. Bytes are kept in the order of the calls, not sorted
// by time.
Facts sent(Facts f, uint8_t byte, uint64_t t) {
    f.sent.emplace_back(byte, t);
    return f;
}

// The options text gives the order and the facts give the journal; order, pass and met are what
// the judgement must make of the two.
struct Row {
    const char* options = "";
    Facts facts;
    Order order;
    // For an ordered fault this is the pass it was ordered for. For a whole download it is the
    // first pass that did not end well, or 1 when both did: a loader verdict of 25 gives 0, a
    // missing code pass gives 1.
    int pass;
    bool met;
};

TEST(Judgement, EachKindOfOrderIsMetOnlyByAJournalThatShowsIt) {
    // Where a value has a slash, the part before it is for the loader pass and the part after it
    // for the code pass: echo=ok/none expects the failure in pass 1, echo=none/ok in pass 0. Most
    // faults come with a journal that meets the order and one that misses it by a single fact. For
    // fail-code=25@1000 that fact is the time of the byte: 5010 is after the code pass was
    // accepted at 5000 and counts, 4990 does not.
    const Row rows[] = {
        // Nothing goes wrong: both streams end with verdict 20.
        {.facts = WHOLE, .order = Order::WholeDownload, .pass = 1, .met = true},
        {.facts = with_verdicts(WHOLE, 20, NONE), .order = Order::WholeDownload, .pass = 1, .met = false},
        {.facts = with_verdicts(WHOLE, 25, NONE), .order = Order::WholeDownload, .pass = 0, .met = false},
        {.facts = LOADER_ONLY, .order = Order::WholeDownload, .pass = 1, .met = false},
        {.facts = NOTHING, .order = Order::WholeDownload, .pass = 0, .met = false},
        // Identities the downloader takes on its first pass.
        {.options = "platform=12,country=0xE2", .facts = WHOLE, .order = Order::WholeDownload, .pass = 1, .met = true},
        {.options = "platform=2", .facts = WHOLE, .order = Order::WholeDownload, .pass = 1, .met = true},
        {.options = "platform=5", .facts = WHOLE, .order = Order::WholeDownload, .pass = 1, .met = true},
        {.options = "platform=9", .facts = WHOLE, .order = Order::WholeDownload, .pass = 1, .met = true},
        // The code pass's platform is not the downloader's concern.
        {.options = "platform=13/7", .facts = WHOLE, .order = Order::WholeDownload, .pass = 1, .met = true},
        // A hold the downloader rides out, and one a millisecond longer.
        {.options = "xoff-code=9800@100", .facts = WHOLE, .order = Order::WholeDownload, .pass = 1, .met = true},
        {.options = "xoff-code=9801@100",
         .facts = with_verdicts(WHOLE, 20, NONE),
         .order = Order::StreamStalls,
         .pass = 1,
         .met = true},

        // Handshakes the downloader gives up: no pass from then on.
        {.options = "silent", .facts = NOTHING, .order = Order::HandshakeFails, .pass = 0, .met = true},
        {.options = "silent", .facts = LOADER_ONLY, .order = Order::HandshakeFails, .pass = 0, .met = false},
        {.options = "ready=none", .facts = NOTHING, .order = Order::HandshakeFails, .pass = 0, .met = true},
        {.options = "echo=0x52", .facts = NOTHING, .order = Order::HandshakeFails, .pass = 0, .met = true},
        {.options = "short-identity=3", .facts = NOTHING, .order = Order::HandshakeFails, .pass = 0, .met = true},
        {.options = "zero=1", .facts = NOTHING, .order = Order::HandshakeFails, .pass = 0, .met = true},
        {.options = "platform=7", .facts = NOTHING, .order = Order::HandshakeFails, .pass = 0, .met = true},
        {.options = "platform=0x8D", .facts = NOTHING, .order = Order::HandshakeFails, .pass = 0, .met = true},
        {.options = "country=1", .facts = NOTHING, .order = Order::HandshakeFails, .pass = 0, .met = true},
        {.options = "country=1", .facts = WHOLE, .order = Order::HandshakeFails, .pass = 0, .met = false},
        {.options = "echo=ok/none", .facts = LOADER_ONLY, .order = Order::HandshakeFails, .pass = 1, .met = true},
        {.options = "echo=ok/none", .facts = WHOLE, .order = Order::HandshakeFails, .pass = 1, .met = false},
        // A loader pass refused, but a code pass after it.
        {.options = "echo=none/ok",
         .facts = Facts{{false, true}, {0, 0}, {NONE, NONE}, {}},
         .order = Order::HandshakeFails,
         .pass = 0,
         .met = false},
        // Already running the loader: the first pass is the code pass, and
        // its identity is checked.
        {.options = "start=loader,platform=7",
         .facts = Facts{{false, false}, {0, 0}, {NONE, NONE}, {}},
         .order = Order::HandshakeFails,
         .pass = 1,
         .met = true},
        {.options = "start=loader",
         .facts = Facts{{false, true}, {0, 15000}, {NONE, 20}, {}},
         .order = Order::WholeDownload,
         .pass = 1,
         .met = true},

        // Erases that fail: no stream after them.
        {.options = "erase-end=21",
         .facts = Facts{{true, false}, {0, 0}, {NONE, NONE}, {}},
         .order = Order::EraseFails,
         .pass = 0,
         .met = true},
        {.options = "erase-end=21", .facts = LOADER_ONLY, .order = Order::EraseFails, .pass = 0, .met = false},
        {.options = "erase-start=none",
         .facts = Facts{{true, false}, {0, 0}, {NONE, NONE}, {}},
         .order = Order::EraseFails,
         .pass = 0,
         .met = true},
        {.options = "erase-end=22/0x80",
         .facts = Facts{{true, true}, {300, 0}, {20, NONE}, {}},
         .order = Order::EraseFails,
         .pass = 1,
         .met = true},
        {.options = "erase-end=22/0x80", .facts = WHOLE, .order = Order::EraseFails, .pass = 1, .met = false},
        {.options = "erase-end=22/0x80", .facts = LOADER_ONLY, .order = Order::WholeDownload, .pass = 1, .met = false},

        // A byte in the middle of the stream, sent after the pass was accepted.
        {.options = "fail-code=25@1000",
         .facts = sent(Facts{{true, true}, {300, 40}, {20, NONE}, {}}, 25, CODE_ACCEPTED_NS + 10),
         .order = Order::StreamEndsWithByte,
         .pass = 1,
         .met = true},
        {.options = "fail-code=25@1000",
         .facts = sent(Facts{{true, true}, {300, 40}, {20, NONE}, {}}, 25, CODE_ACCEPTED_NS - 10),
         .order = Order::StreamEndsWithByte,
         .pass = 1,
         .met = false},
        {.options = "fail-loader=26@3000",
         .facts = sent(Facts{{true, false}, {30, 0}, {NONE, NONE}, {}}, 26, LOADER_ACCEPTED_NS + 10),
         .order = Order::StreamEndsWithByte,
         .pass = 0,
         .met = true},
        {.options = "fail-loader=26@3000",
         .facts = sent(Facts{{true, true}, {30, 0}, {NONE, NONE}, {}}, 26, LOADER_ACCEPTED_NS + 10),
         .order = Order::StreamEndsWithByte,
         .pass = 0,
         .met = false},

        // A stream held under XOFF for good: no verdict.
        {.options = "xoff-loader=forever@10",
         .facts = Facts{{true, false}, {2, 0}, {NONE, NONE}, {}},
         .order = Order::StreamStalls,
         .pass = 0,
         .met = true},
        {.options = "xoff-loader=forever@10",
         .facts = LOADER_ONLY,
         .order = Order::StreamStalls,
         .pass = 0,
         .met = false},

        // Another verdict after a stream that arrived.
        {.options = "verdict-loader=27",
         .facts = Facts{{true, false}, {300, 0}, {27, NONE}, {}},
         .order = Order::Verdict,
         .pass = 0,
         .met = true},
        {.options = "verdict-loader=27", .facts = LOADER_ONLY, .order = Order::Verdict, .pass = 0, .met = false},
        {.options = "verdict-loader=27",
         .facts = Facts{{true, false}, {0, 0}, {27, NONE}, {}},
         .order = Order::Verdict,
         .pass = 0,
         .met = false},
        {.options = "verdict-loader=27",
         .facts = Facts{{true, true}, {300, 0}, {27, NONE}, {}},
         .order = Order::Verdict,
         .pass = 0,
         .met = false},
        {.options = "verdict-code=none",
         .facts = with_verdicts(WHOLE, 20, NONE),
         .order = Order::Verdict,
         .pass = 1,
         .met = true},
        {.options = "verdict-code=0xC8",
         .facts = with_verdicts(WHOLE, 20, 0xC8),
         .order = Order::Verdict,
         .pass = 1,
         .met = true},
        {.options = "verdict-code=0xC8", .facts = WHOLE, .order = Order::Verdict, .pass = 1, .met = false},
    };
    for (const Row& r : rows) {
        modem::Options o;
        std::string error;
        // An ASSERT, since a judgement made from options that did not parse would say nothing. It
        // ends the whole test, while the EXPECTs below let the remaining rows run.
        ASSERT_TRUE(modem::parse_options(r.options, o, error)) << r.options << ": " << error;
        modem::Judgement v = modem::judge_download(o, journal_of(r.facts));
        // The judgement's own words go into the failure message, so a failing row shows both what
        // was ordered and what the journal was taken to show. The explicit std::string is needed
        // because two C strings cannot be joined with +.
        std::string row = std::string("options \"") + r.options + "\": ordered " + v.ordered + ", saw " + v.seen;
        // Order and pass are checked apart from met, because a judgement could reach the right yes
        // or no from the wrong order or the wrong pass.
        EXPECT_EQ(v.order, r.order) << row;
        EXPECT_EQ(v.pass, r.pass) << row;
        EXPECT_EQ(v.met, r.met) << row;
    }
}

// What the record says of the order names the pass, the byte or the verdict.
TEST(Judgement, TheOrderInWordsNamesWhatWasOrdered) {
    struct Words {
        const char* options;
        // These need not fit the order. WHOLE stands beside fail-code=25@1000, for example, since
        // the words must name what was ordered even when something else happened.
        Facts facts;
        const char* ordered;
    };
    // Bytes and verdicts are worded in decimal however the option wrote them, so 0xC8 becomes 200,
    // and a verdict that is to stay away reads "none". With ready=none/0x3f only the loader pass
    // goes without its answer, so that is the handshake named.
    const Words rows[] = {
        {"", WHOLE, "a whole download"},
        {"ready=none/0x3f", NOTHING, "the loader-pass handshake to fail"},
        {"erase-end=22/21", Facts{{true, true}, {300, 0}, {20, NONE}, {}}, "the code-pass erase to fail"},
        {"fail-code=25@1000", WHOLE, "the code stream to end with byte 25"},
        {"xoff-loader=forever@10", LOADER_ONLY, "the loader stream to stall under XOFF"},
        {"verdict-code=none", WHOLE, "verdict none after the code stream"},
        {"verdict-loader=0xC8", WHOLE, "verdict 200 after the loader stream"},
    };
    for (const Words& r : rows) {
        modem::Options o;
        std::string error;
        ASSERT_TRUE(modem::parse_options(r.options, o, error)) << r.options << ": " << error;
        // Only the wording is compared here; whether the order was met is left to the rows of the
        // test above.
        EXPECT_EQ(modem::judge_download(o, journal_of(r.facts)).ordered, r.ordered) << r.options;
    }
}

} // namespace
