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

constexpr int NONE = modem::NO_BYTE;
constexpr uint64_t LOADER_ACCEPTED_NS = 1000;
constexpr uint64_t CODE_ACCEPTED_NS = 5000;

// What a journal shows, in the few facts the judgement reads.
struct Facts {
    bool accepted[2];
    uint32_t records[2];
    int verdicts[2];
    std::vector<std::pair<uint8_t, uint64_t>> sent; // byte, start time
};

modem::Journal journal_of(const Facts& f) {
    modem::Journal j;
    const uint64_t at[2] = {LOADER_ACCEPTED_NS, CODE_ACCEPTED_NS};
    for (int p = 0; p < 2; ++p) {
        if (f.accepted[p]) {
            modem::PassSeen s;
            s.t_ns = at[p];
            s.pass_index = p;
            s.accepted = true;
            j.passes.push_back(s);
        }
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
const Facts LOADER_ONLY{{true, false}, {300, 0}, {20, NONE}, {}};

Facts with_verdicts(Facts f, int loader, int code) {
    f.verdicts[0] = loader;
    f.verdicts[1] = code;
    return f;
}

Facts sent(Facts f, uint8_t byte, uint64_t t) {
    f.sent.emplace_back(byte, t);
    return f;
}

struct Row {
    const char* options;
    Facts facts;
    Order order;
    int pass;
    bool met;
};

TEST(Judgement, EachKindOfOrderIsMetOnlyByAJournalThatShowsIt) {
    const Row rows[] = {
        // Nothing goes wrong: both streams end with verdict 20.
        {"", WHOLE, Order::WholeDownload, 1, true},
        {"", with_verdicts(WHOLE, 20, NONE), Order::WholeDownload, 1, false},
        {"", with_verdicts(WHOLE, 25, NONE), Order::WholeDownload, 0, false},
        {"", LOADER_ONLY, Order::WholeDownload, 1, false},
        {"", NOTHING, Order::WholeDownload, 0, false},
        // Identities the downloader takes on its first pass.
        {"platform=12,country=0xE2", WHOLE, Order::WholeDownload, 1, true},
        {"platform=2", WHOLE, Order::WholeDownload, 1, true},
        {"platform=5", WHOLE, Order::WholeDownload, 1, true},
        {"platform=9", WHOLE, Order::WholeDownload, 1, true},
        // The code pass's platform is not the downloader's concern.
        {"platform=13/7", WHOLE, Order::WholeDownload, 1, true},
        // A hold the downloader rides out, and one a millisecond longer.
        {"xoff-code=9800@100", WHOLE, Order::WholeDownload, 1, true},
        {"xoff-code=9801@100", with_verdicts(WHOLE, 20, NONE), Order::StreamStalls, 1, true},

        // Handshakes the downloader gives up: no pass from then on.
        {"silent", NOTHING, Order::HandshakeFails, 0, true},
        {"silent", LOADER_ONLY, Order::HandshakeFails, 0, false},
        {"ready=none", NOTHING, Order::HandshakeFails, 0, true},
        {"echo=0x52", NOTHING, Order::HandshakeFails, 0, true},
        {"short-identity=3", NOTHING, Order::HandshakeFails, 0, true},
        {"zero=1", NOTHING, Order::HandshakeFails, 0, true},
        {"platform=7", NOTHING, Order::HandshakeFails, 0, true},
        {"platform=0x8D", NOTHING, Order::HandshakeFails, 0, true},
        {"country=1", NOTHING, Order::HandshakeFails, 0, true},
        {"country=1", WHOLE, Order::HandshakeFails, 0, false},
        {"echo=ok/none", LOADER_ONLY, Order::HandshakeFails, 1, true},
        {"echo=ok/none", WHOLE, Order::HandshakeFails, 1, false},
        // A loader pass refused, but a code pass after it.
        {"echo=none/ok", Facts{{false, true}, {0, 0}, {NONE, NONE}, {}}, Order::HandshakeFails, 0, false},
        // Already running the loader: the first pass is the code pass, and
        // its identity is checked.
        {"start=loader,platform=7", Facts{{false, false}, {0, 0}, {NONE, NONE}, {}}, Order::HandshakeFails, 1, true},
        {"start=loader", Facts{{false, true}, {0, 15000}, {NONE, 20}, {}}, Order::WholeDownload, 1, true},

        // Erases that fail: no stream after them.
        {"erase-end=21", Facts{{true, false}, {0, 0}, {NONE, NONE}, {}}, Order::EraseFails, 0, true},
        {"erase-end=21", LOADER_ONLY, Order::EraseFails, 0, false},
        {"erase-start=none", Facts{{true, false}, {0, 0}, {NONE, NONE}, {}}, Order::EraseFails, 0, true},
        {"erase-end=22/0x80", Facts{{true, true}, {300, 0}, {20, NONE}, {}}, Order::EraseFails, 1, true},
        {"erase-end=22/0x80", WHOLE, Order::EraseFails, 1, false},
        {"erase-end=22/0x80", LOADER_ONLY, Order::WholeDownload, 1, false},

        // A byte in the middle of the stream, sent after the pass was accepted.
        {"fail-code=25@1000", sent(Facts{{true, true}, {300, 40}, {20, NONE}, {}}, 25, CODE_ACCEPTED_NS + 10),
         Order::StreamEndsWithByte, 1, true},
        {"fail-code=25@1000", sent(Facts{{true, true}, {300, 40}, {20, NONE}, {}}, 25, CODE_ACCEPTED_NS - 10),
         Order::StreamEndsWithByte, 1, false},
        {"fail-loader=26@3000", sent(Facts{{true, false}, {30, 0}, {NONE, NONE}, {}}, 26, LOADER_ACCEPTED_NS + 10),
         Order::StreamEndsWithByte, 0, true},
        {"fail-loader=26@3000", sent(Facts{{true, true}, {30, 0}, {NONE, NONE}, {}}, 26, LOADER_ACCEPTED_NS + 10),
         Order::StreamEndsWithByte, 0, false},

        // A stream held under XOFF for good: no verdict.
        {"xoff-loader=forever@10", Facts{{true, false}, {2, 0}, {NONE, NONE}, {}}, Order::StreamStalls, 0, true},
        {"xoff-loader=forever@10", LOADER_ONLY, Order::StreamStalls, 0, false},

        // Another verdict after a stream that arrived.
        {"verdict-loader=27", Facts{{true, false}, {300, 0}, {27, NONE}, {}}, Order::Verdict, 0, true},
        {"verdict-loader=27", LOADER_ONLY, Order::Verdict, 0, false},
        {"verdict-loader=27", Facts{{true, false}, {0, 0}, {27, NONE}, {}}, Order::Verdict, 0, false},
        {"verdict-loader=27", Facts{{true, true}, {300, 0}, {27, NONE}, {}}, Order::Verdict, 0, false},
        {"verdict-code=none", with_verdicts(WHOLE, 20, NONE), Order::Verdict, 1, true},
        {"verdict-code=0xC8", with_verdicts(WHOLE, 20, 0xC8), Order::Verdict, 1, true},
        {"verdict-code=0xC8", WHOLE, Order::Verdict, 1, false},
    };
    for (const Row& r : rows) {
        modem::Options o;
        std::string error;
        ASSERT_TRUE(modem::parse_options(r.options, o, error)) << r.options << ": " << error;
        modem::Judgement v = modem::judge_download(o, journal_of(r.facts));
        std::string row = std::string("options \"") + r.options + "\": ordered " + v.ordered + ", saw " + v.seen;
        EXPECT_EQ(v.order, r.order) << row;
        EXPECT_EQ(v.pass, r.pass) << row;
        EXPECT_EQ(v.met, r.met) << row;
    }
}

// What the record says of the order names the pass, the byte or the verdict.
TEST(Judgement, TheOrderInWordsNamesWhatWasOrdered) {
    struct Words {
        const char* options;
        Facts facts;
        const char* ordered;
    };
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
        EXPECT_EQ(modem::judge_download(o, journal_of(r.facts)).ordered, r.ordered) << r.options;
    }
}

} // namespace
