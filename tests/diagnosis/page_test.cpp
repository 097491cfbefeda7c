// orv-trace's page on its own: the byte bins behind its timeline, what it
// does with hostile text from a trace, and that its size stays bounded
// however many bytes and holds the trace has.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "diagnosis/activity.h"
#include "diagnosis/analyser.h"
#include "diagnosis/html_page.h"

using namespace diagnosis;

namespace {

// One byte of a made-up trace. Its value is left out because the bins count only when a byte came
// and from which end.
struct Byte {
    // May be NaN, infinite or earlier than the byte before it; the cases below use all three.
    double t_ms;
    bool from_pc;
};

// Bins counted the plain way, at the width the activity ended with.
std::vector<uint64_t> binned_directly(const std::vector<Byte>& bytes, const Activity& act, bool from_pc) {
    // Full length and zeroed, so that the result can be compared with the activity's own vector in
    // one step.
    std::vector<uint64_t> bins(ACTIVITY_BINS, 0);
    for (const Byte& b : bytes) {
        // Times that are not finite belong to no bin, and converting one to size_t would be
        // undefined.
        if (b.from_pc != from_pc || !std::isfinite(b.t_ms)) continue;
        // A byte earlier than the origin goes into bin 0: with the origin at 500, a byte at 120
        // counts as 0 ms since the start. A negative difference could not serve as an index.
        double since = b.t_ms > act.origin_ms ? b.t_ms - act.origin_ms : 0;
        // The index is in range only while the bins reach past the last byte, a rule the test
        // below also checks on its own.
        ++bins[(size_t)(since / act.bin_ms)];
    }
    return bins;
}

// Evenly spaced bytes from one end. Each time is worked out from the index, not by repeated
// adding, so rounding errors don't pile up over 330,000 bytes.
std::vector<Byte> stream(double from_ms, double every_ms, size_t n, bool from_pc) {
    std::vector<Byte> out;
    for (size_t i = 0; i < n; ++i) out.push_back(Byte{from_ms + every_ms * (double)i, from_pc});
    return out;
}

// Puts the parts one after another without sorting by time, so a later part may step back on the
// clock. The first byte of the first part sets the origin.
std::vector<Byte> joined(std::vector<std::vector<Byte>> parts) {
    std::vector<Byte> out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

} // namespace

// count_byte has to widen its bins as it goes, without knowing how long the trace will be. The
// result must equal a single count made afterwards at the width it ended with.
TEST(ActivityBins, MatchCountingAtTheFinalWidth) {
    struct Case {
        const char* name;
        std::vector<Byte> bytes;
    };
    // Every case starts with a finite time, since the origin is expected to be that of the first
    // byte. In the full download 330,000 bytes at 0.1736 ms take about 57 s, and the modem's bytes
    // then start again at 700 ms. The jump to 3.0e8 ms is about three and a half days, which
    // forces many widenings at once.
    const Case cases[] = {
        {"within the first millisecond bins", stream(10, 0.173, 4000, true)},
        // A whole download's worth: 330,000 bytes at 57,600 bit/s.
        {"a full download", joined({stream(659, 0.1736, 330000, true), stream(700, 5.1, 9000, false)})},
        {"a byte exactly on a bin edge", joined({stream(0, 1, 2049, true)})},
        {"a time before the first byte", joined({stream(500, 1, 10, true), {{120, true}, {499.9, false}}})},
        {"a jump of days", joined({stream(0, 0.5, 100, true), {{3.0e8, false}, {3.0e8 + 1, true}}})},
        {"times that are no numbers", joined({stream(5, 1, 50, true), {{NAN, true}, {INFINITY, false}}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Activity act;
        // The latest finite time, not that of the last element, because the times may run
        // backwards.
        double last = 0;
        uint64_t finite = 0;
        for (const Byte& b : c.bytes) {
            count_byte(act, b.t_ms, b.from_pc);
            if (std::isfinite(b.t_ms)) {
                last = std::max(last, b.t_ms);
                ++finite;
            }
        }
        // Fatal checks, because the loop that adds up the bins reads both vectors up to
        // ACTIVITY_BINS.
        ASSERT_EQ(act.pc.size(), ACTIVITY_BINS);
        ASSERT_EQ(act.modem.size(), ACTIVITY_BINS);
        // The origin is the first byte counted, not the earliest: it stays at 500 when a byte at
        // 120 follows.
        EXPECT_EQ(act.origin_ms, c.bytes.front().t_ms);
        EXPECT_EQ(act.pc, binned_directly(c.bytes, act, true));
        EXPECT_EQ(act.modem, binned_directly(c.bytes, act, false));
        uint64_t counted = 0;
        for (size_t i = 0; i < ACTIVITY_BINS; ++i) counted += act.pc[i] + act.modem[i];
        // Widening must neither lose a byte nor count it twice, and times that are not finite must
        // be left out: the last case feeds 52 bytes and expects 50.
        EXPECT_EQ(counted, finite);
        // The bins cover the last byte, and are no wider than it takes.
        double span = last - act.origin_ms;
        // Strictly less, as a byte exactly at the end of the range would fall one past the last
        // bin.
        EXPECT_LT(span, act.bin_ms * (double)ACTIVITY_BINS);
        // Above 1 ms the bytes must reach at least half of the range. A width of 2 ms is thus
        // right only for spans from ACTIVITY_BINS ms up to twice that.
        if (act.bin_ms > 1) {
            EXPECT_GE(span, act.bin_ms * (double)ACTIVITY_BINS / 2);
        }
    }
}

// A rate is kept only if it is not 0 and differs from the last one kept. The final 57600 is
// therefore kept although the same rate stood at the start.
TEST(ActivityBins, RateChangesKeptOnceEachAndBounded) {
    std::vector<RateChange> rates;
    const uint32_t sequence[] = {57600, 57600, 19200, 0, 9600, 9600, 57600};
    // The index serves as the time, so the times expected below are the positions in the sequence:
    // 0, 2, 4 and 6.
    for (size_t i = 0; i < sizeof sequence / sizeof sequence[0]; ++i) note_rate(rates, (double)i, sequence[i]);
    ASSERT_EQ(rates.size(), 4u);
    const uint32_t kept[] = {57600, 19200, 9600, 57600};
    const double at[] = {0, 2, 4, 6};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(rates[i].rate, kept[i]);
        EXPECT_EQ(rates[i].t_ms, at[i]);
    }
    // The two rates alternate and the last one kept was 57600, so each call is a real change and
    // only the limit can stop the list from growing.
    for (int i = 0; i < 10000; ++i) note_rate(rates, 10.0 + i, i % 2 ? 9600 : 19200);
    EXPECT_EQ(rates.size(), MAX_RATES_KEPT);
}

// Control bytes come out as visible text such as \x0D. Input that already looks escaped is escaped
// again, so the page shows just what the trace held.
TEST(HtmlEscape, MarkupAndControlBytes) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"AT&F", "AT&amp;F"},
        {"<script>", "&lt;script&gt;"},
        {"a=\"1\" b='2'", "a=&quot;1&quot; b=&#39;2&#39;"},
        {std::string("\x01\r\n\x7F", 4), "\\x01\\x0D\\x0A\\x7F"},
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"}, // UTF-8 in a file name stays as it is
        {"&amp;", "&amp;amp;"},
    };
    for (const auto& c : cases) EXPECT_EQ(html_escape(c.in), c.out) << c.in;
}

namespace {

// Every tag the page may hold; anything else in it came from the trace.
const std::set<std::string> PAGE_TAGS = {"!DOCTYPE", "html", "head",  "meta", "title", "style", "body", "h1",
                                         "h2",       "p",    "table", "tr",   "th",    "td",    "code", "span",
                                         "svg",      "g",    "rect",  "line", "path",  "text"};

// The page's tags in order, and their attribute names.
struct Tag {
    std::string name;
    // Names only; the values are skipped, as the test asks which attributes exist and not what
    // they say.
    std::vector<std::string> attributes;
};

// A small scanner for pages of render_html, not a full HTML parser. It takes the next > as the end
// of a tag, even inside quotes, which works as long as text in the page has its > escaped.
std::vector<Tag> tags_of(const std::string& page) {
    std::vector<Tag> out;
    size_t at = 0;
    while ((at = page.find('<', at)) != std::string::npos) {
        size_t end = page.find('>', at);
        if (end == std::string::npos) break;
        std::string inside = page.substr(at + 1, end - at - 1);
        at = end + 1;
        // Closing tags have no attributes. In a string that first closes the table and then opens
        // a link, it is the link that gets noticed.
        if (!inside.empty() && inside[0] == '/') continue;
        Tag tag;
        size_t i = 0;
        while (i < inside.size() && inside[i] != ' ' && inside[i] != '/') tag.name.push_back(inside[i++]);
        while (i < inside.size()) {
            while (i < inside.size() && (inside[i] == ' ' || inside[i] == '/')) ++i;
            std::string name;
            while (i < inside.size() && inside[i] != '=' && inside[i] != ' ') name.push_back(inside[i++]);
            if (!name.empty()) tag.attributes.push_back(name);
            if (i < inside.size() && inside[i] == '=') {
                ++i;
                // A quoted value is skipped up to its closing quote, so spaces and equals signs
                // inside it don't pass for more attributes. If the quote never closes, the rest of
                // the tag is skipped.
                if (i < inside.size() && inside[i] == '"') {
                    size_t close = inside.find('"', i + 1);
                    i = close == std::string::npos ? inside.size() : close + 1;
                } else {
                    while (i < inside.size() && inside[i] != ' ') ++i;
                }
            }
        }
        out.push_back(tag);
        // Style sheets may hold characters that look like markup, so the scan goes on at the
        // closing tag. If there is none, the position becomes npos and the next search ends the
        // loop.
        if (tag.name == "style") at = page.find("</style>", at);
    }
    return out;
}

// Each string tries to break out of a different place: plain text, a double-quoted or
// single-quoted attribute, a table cell, a style sheet. The tags svg and style belong to the page
// as well, so a tag check alone would not notice those two.
const char* const HOSTILE[] = {
    "<script>alert(1)</script>",     "\"><img src=x onerror=alert(1)>",
    "'><svg onload=alert(1)>",       "</code></td></tr></table><a href=\"http://example.invalid/\">",
    "<style>@import url(x)</style>",
};

// Puts every string into each text field filled from a list, and the first one into the sentence
// as well. A field added to the page later needs its string here to be covered.
Analysis hostile_analysis() {
    Analysis a;
    a.end = End::Pc;
    a.line = "COM2";
    a.rate = 57600;
    a.outcome = Outcome::ConfigNotTaken;
    a.failed_ms = 10;
    a.last_ms = 20;
    a.sentence = std::string("the modem did not take ") + HOSTILE[0];
    int n = 0;
    for (const char* h : HOSTILE) {
        ConfigLine line;
        line.number = ++n;
        line.text = h;
        line.answer = h;
        line.complete = true;
        a.config.push_back(line);
        HandshakeByte b;
        b.role = h;
        a.handshake.push_back(b);
    }
    return a;
}

} // namespace

// Checks both sides: no tag or attribute beyond the page's own, and every string present in its
// escaped form. Without the second part, a page that dropped the text would pass.
TEST(HtmlPage, TextFromTheTraceNeverBecomesMarkup) {
    std::string source = std::string("trace") + HOSTILE[1] + ".txt";
    std::string page = render_html(hostile_analysis(), source);
    for (const Tag& tag : tags_of(page)) {
        EXPECT_TRUE(PAGE_TAGS.count(tag.name)) << "<" << tag.name;
        for (const std::string& attribute : tag.attributes) {
            // A search from the end limited to position 0 finds only a prefix, so this refuses
            // every event handler, such as onload or onerror.
            EXPECT_NE(attribute.rfind("on", 0), 0u) << tag.name << " " << attribute;
            EXPECT_NE(attribute, "src");
            EXPECT_NE(attribute, "href");
        }
    }
    for (const char* h : HOSTILE) EXPECT_NE(page.find(html_escape(h)), std::string::npos) << h;
    EXPECT_NE(page.find(html_escape(source)), std::string::npos);
    // And where an escape were ever missed, the page allows no script.
    EXPECT_NE(page.find("content=\"default-src 'none'; style-src 'unsafe-inline'\""), std::string::npos);
}

namespace {

// A download as the analyser would see it: `bytes` stream bytes from the
// PC over the time they take at 57,600 bit/s, the modem's XOFF and XON
// every `hold_every` bytes, and a full handshake table.
Analysis long_download(uint64_t bytes, uint64_t hold_every) {
    // Filled in by hand instead of by the analyser, with the counts, spans and activity kept in
    // step as the loop moves the clock.
    Analysis a;
    a.end = End::Pc;
    a.line = "COM2";
    a.rate = 57600;
    // Ten bit times for each character, about 0.174 ms at this rate.
    const double char_ms = 10 * 1000.0 / 57600;
    a.first_ms = 600;
    double t = a.first_ms;
    Phase p;
    p.kind = PhaseKind::Code;
    p.start_ms = t;
    a.phases.push_back(p);
    a.code.seen = true;
    for (uint64_t i = 0; i < bytes; ++i) {
        count_byte(a.activity, t, true);
        ++a.bytes_pc;
        t += char_ms;
        // True after bytes 256, 512 and so on for 256. Testing hold_every first lets 0 mean no
        // holds and avoids a division by zero.
        if (hold_every && i % hold_every == hold_every - 1) {
            count_byte(a.activity, t, false);
            count_byte(a.activity, t + 3, false);
            a.bytes_modem += 2;
            XoffSpan x;
            x.start_ms = t;
            x.ms = 3;
            x.bytes = i + 1;
            // Counts each hold, while the list stops at MAX_XOFF_KEPT, so the two differ in long
            // traces.
            ++a.code.xoff_count;
            if (a.code.xoff.size() < MAX_XOFF_KEPT) a.code.xoff.push_back(x);
            // The PC sends nothing during a hold, so the next byte comes 3 ms later.
            t += 3;
        }
    }
    a.code.bytes = bytes;
    a.last_ms = t;
    a.phases.back().end_ms = t;
    // Fills the table to its limit, so that the page is measured with as many handshake rows as
    // are kept.
    for (size_t i = 0; i < MAX_HANDSHAKE_KEPT; ++i) {
        HandshakeByte h;
        h.t_ms = (double)i;
        h.role = "entry";
        a.handshake.push_back(h);
    }
    a.outcome = Outcome::StreamError;
    a.failed_ms = t;
    a.sentence = "the modem stopped the stream";
    return a;
}

size_t count(const std::string& page, const std::string& what) {
    size_t n = 0;
    for (size_t at = page.find(what); at != std::string::npos; at = page.find(what, at + 1)) ++n;
    return n;
}

} // namespace

TEST(HtmlPage, SizeBoundedHoweverLongTheTrace) {
    // A full download, ten times as many bytes, holds closer than a pixel
    // and holds far apart: the timeline stays two paths of bins and at
    // most a rectangle per pixel of holds.
    const struct {
        const char* name;
        uint64_t bytes, hold_every;
    } cases[] = {
        {"full download", 330000, 256},
        {"ten times as long", 3300000, 256},
        {"held every 16 bytes", 330000, 16},
        {"held every 4,096 bytes", 330000, 4096},
    };
    // Set by the first case and used by the second, so the order of the cases matters.
    size_t full_size = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Analysis a = long_download(c.bytes, c.hold_every);
        std::string page = render_html(a, "long.trace");
        EXPECT_LT(page.size(), 200u * 1024);
        EXPECT_EQ(count(page, "<path class=\"ticks\""), 2u);
        // Each "zM" is a join between two closed shapes in one path. A path of n shapes has n - 1
        // joins, so adding 2 for the two paths gives the number of shapes, at most one for each
        // bin and end.
        EXPECT_LE(count(page, "zM") + 2, 2 * ACTIVITY_BINS);
        // Holds every 16 bytes make 20,625 of them, so close ones have to be merged into one
        // rectangle.
        EXPECT_LE(count(page, "class=\"xoff\""), 1000u);
        EXPECT_GE(count(page, "class=\"xoff\""), 1u);
        if (c.bytes == 330000 && c.hold_every == 256) full_size = page.size();
        if (c.bytes > 330000) {
            // Ten times the bytes may add a fifth to the page at most, which shows that its size
            // follows the bins and not the trace.
            EXPECT_LT((double)page.size(), (double)full_size * 1.2);
        }
        // Holds more than a pixel apart are each drawn.
        if (c.hold_every == 4096) {
            // These are 80 holds about 714 ms apart, far enough for none to be merged.
            EXPECT_EQ(count(page, "class=\"xoff\""), a.code.xoff_count);
        }
    }
}

// An empty analysis and one with almost no length are where scaling the time axis could divide by
// zero or never finish.
TEST(HtmlPage, ATraceWithoutADownloadStillGetsItsTimeline) {
    // No byte at all, and one short moment far out on the clock.
    Analysis far;
    far.end = End::Modem;
    far.line = "MODEM";
    // At this size neighbouring doubles are 0.125 ms apart, so a smaller step along the axis would
    // not move the time at all. The limits on the label count below show that the axis still comes
    // to an end.
    far.first_ms = 9.9e14;
    far.last_ms = 9.9e14 + 0.002;
    count_byte(far.activity, far.first_ms, true);
    const Analysis none;
    for (const Analysis* a : std::vector<const Analysis*>{&none, &far}) {
        std::string page = render_html(*a, "t");
        EXPECT_NE(page.find("<g class=\"lane\" id=\"lane-pc\">"), std::string::npos);
        EXPECT_NE(page.find("<g class=\"lane\" id=\"lane-modem\">"), std::string::npos);
        // Neither analysis was given a failure, so the page must not mark one.
        EXPECT_EQ(page.find("id=\"failure\""), std::string::npos);
        EXPECT_LT(count(page, "class=\"axis-label\""), 15u);
        EXPECT_GE(count(page, "class=\"axis-label\""), 2u);
    }
}
