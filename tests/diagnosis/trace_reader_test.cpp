// The reader: whatever it is given (nothing, a binary file, another
// program's text, a trace cut anywhere, a trace in odd pieces) it answers
// about the part that is there and never more than that.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "diagnosis/output.h"
#include "tests/diagnosis/diagnosis_fixtures.h"

namespace {

using namespace diagtest;

diagnosis::Analysis analyse(const std::string& text, size_t piece = 1 << 16) {
    diagnosis::Analyser analyser;
    diagnosis::TraceReader reader(analyser);
    for (size_t at = 0; at < text.size(); at += piece) reader.feed(text.data() + at, std::min(piece, text.size() - at));
    reader.finish();
    return analyser.result();
}

std::string json(const diagnosis::Analysis& a) { return diagnosis::render_json(a, "trace"); }

// One good download's trace from orv, made once for the whole program.
const std::string& good_trace() {
    static std::string trace;
    if (trace.empty()) {
        Scratch dir;
        OrvRun run = run_orv_virtual(dir, "", {"/P", "/Q"});
        EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
        trace = read_file(dir / "trace.txt");
    }
    return trace;
}

// Where the code stream's first byte went out: just after the second
// erase end byte from the modem.
size_t code_stream_start(const std::string& trace) {
    size_t first = trace.find(" COM2 R 0x16 ");
    size_t second = trace.find(" COM2 R 0x16 ", first + 1);
    return trace.find('\n', second) + 1;
}

TEST(TraceReader, InputThatHoldsNoTraceGivesAnAnswerAboutThat) {
    std::string binary;
    for (int i = 0; i < 100000; ++i) binary.push_back((char)(i * 7919 % 256));
    std::string overlong(3 << 20, 'x');
    struct Case {
        const char* name;
        std::string text;
        uint64_t trace_lines, foreign_lines;
        const char* sentence;
    };
    const Case cases[] = {
        {.name = "empty",
         .text = "",
         .trace_lines = 0,
         .foreign_lines = 0,
         .sentence = "the trace holds no line events: nothing of a download is in it"},
        {.name = "header only",
         .text = "# line trace: time_ms line (T|R 0xHH rate [garbled] | event)\n",
         .trace_lines = 0,
         .foreign_lines = 0,
         .sentence = "the trace holds no line events: nothing of a download is in it"},
        {.name = "binary",
         .text = binary,
         .trace_lines = 0,
         .foreign_lines = 1,
         .sentence = "the trace holds no line events: nothing of a download is in it"},
        // (its first line reads as a comment: a trace's own header is one)
        {.name = "another program's text",
         .text = "#include <stdio.h>\nint main(void) { return 0; }\n\n12 apples\n",
         .trace_lines = 0,
         .foreign_lines = 2,
         .sentence = "the trace holds no line events: nothing of a download is in it"},
        {.name = "one line of 3 MB",
         .text = overlong,
         .trace_lines = 0,
         .foreign_lines = 1,
         .sentence = "the trace holds no line events: nothing of a download is in it"},
        {.name = "a line that is not ours",
         .text = "       0.031 PRINTER T 0x41 9600\n",
         .trace_lines = 1,
         .foreign_lines = 0,
         .sentence = "the trace holds no line events: nothing of a download is in it"},
        {.name = "a port set up, nothing sent",
         .text = "       0.031 COM2 divisor 2 (57600 bit/s)\n       0.035 COM2 DTR on RTS on\n",
         .trace_lines = 2,
         .foreign_lines = 0,
         .sentence = "nothing was sent or received on COM2: the download never began"},
        {.name = "bytes but no entry sequence",
         .text = "       1.000 COM2 T 0x41 57600\n       2.000 COM2 R 0x42 57600\n",
         .trace_lines = 2,
         .foreign_lines = 0,
         .sentence = "no entry sequence went out on COM2: the trace holds no download"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        diagnosis::Analysis a = analyse(c.text);
        EXPECT_EQ(a.trace_lines, c.trace_lines);
        EXPECT_GE(a.foreign_lines, c.foreign_lines);
        EXPECT_EQ(a.outcome, diagnosis::Outcome::NoDownload);
        EXPECT_EQ(a.status, -1);
        EXPECT_EQ(a.sentence, c.sentence);
    }
}

TEST(TraceReader, ATraceCutShortIsAnsweredForThePartThatIsThere) {
    const std::string& trace = good_trace();
    ASSERT_FALSE(trace.empty());
    size_t start = code_stream_start(trace);
    // 1,000 lines into the code stream, at a line's end: every byte sent
    // there counts (the modem's XOFF marks are lines of their own).
    size_t cut = start;
    uint64_t sent = 0;
    for (int lines = 0; lines < 1000; ++lines) {
        size_t end = trace.find('\n', cut);
        if (trace.compare(cut + 12, 8, " COM2 T ") == 0) ++sent;
        cut = end + 1;
    }
    diagnosis::Analysis a = analyse(trace.substr(0, cut));
    EXPECT_EQ(a.outcome, diagnosis::Outcome::Incomplete);
    EXPECT_EQ(a.status, -1);
    EXPECT_EQ(a.code.bytes, sent);
    EXPECT_EQ(a.sentence, "the trace ends during the modem code stream after " + grouped_number(sent) +
                              " bytes, before this end decided anything: nothing went wrong in the part that is there");

    // Cut anywhere, mid-line included: never more phases than the whole
    // trace has, and those it shows begin where the whole trace's do.
    diagnosis::Analysis whole = analyse(trace);
    ASSERT_EQ(whole.outcome, diagnosis::Outcome::Success);
    // (The last cut falls inside the time of the verdict's line.)
    size_t last_line_at = trace.rfind('\n', trace.rfind(" COM2 R 0x14 ")) + 1;
    for (size_t at :
         {size_t(1), size_t(200), size_t(1000), start - 5, start + 17, trace.size() / 2, last_line_at + 6}) {
        SCOPED_TRACE(at);
        diagnosis::Analysis part = analyse(trace.substr(0, at));
        EXPECT_NE(part.outcome, diagnosis::Outcome::Success);
        ASSERT_LE(part.phases.size(), whole.phases.size());
        for (size_t i = 0; i < part.phases.size(); ++i) {
            EXPECT_EQ(part.phases[i].kind, whole.phases[i].kind);
            EXPECT_EQ(part.phases[i].start_ms, whole.phases[i].start_ms);
        }
    }
}

TEST(TraceReader, PiecesLineEndsAndOtherLinesChangeNothing) {
    const std::string& trace = good_trace();
    ASSERT_FALSE(trace.empty());
    const std::string whole = json(analyse(trace));
    // Pieces as small as a byte, and of changing sizes, as a pipe gives them.
    EXPECT_EQ(json(analyse(trace, 1)), whole);
    EXPECT_EQ(json(analyse(trace, 7)), whole);
    {
        diagnosis::Analyser analyser;
        diagnosis::TraceReader reader(analyser);
        std::mt19937 random(22);
        for (size_t at = 0; at < trace.size();) {
            size_t n = std::min<size_t>(random() % 9000 + 1, trace.size() - at);
            reader.feed(trace.data() + at, n);
            at += n;
        }
        reader.finish();
        EXPECT_EQ(json(analyser.result()), whole);
    }
    // Carriage returns before the line ends (a trace copied through DOS).
    std::string crlf;
    crlf.reserve(trace.size() * 11 / 10);
    for (char c : trace) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    EXPECT_EQ(json(analyse(crlf)), whole);
    // A second port's events in between are counted and left out.
    std::string mixed;
    size_t others = 0;
    for (size_t at = 0; at < trace.size();) {
        size_t end = trace.find('\n', at) + 1;
        mixed.append(trace, at, end - at);
        if (others < 500 && end > code_stream_start(trace)) {
            mixed += "   70000.000 COM1 T 0x1B 9600\n";
            ++others;
        }
        at = end;
    }
    diagnosis::Analysis a = analyse(mixed);
    EXPECT_EQ(a.other_line_events, others);
    EXPECT_EQ(a.sentence, analyse(trace).sentence);
}

// The text output counts the lines it skipped, one as one.
TEST(TraceReader, TheTextSaysHowManyLinesWereSkipped) {
    const std::string events = "       1.000 COM2 T 0x41 57600\n       2.000 COM2 R 0x42 57600\n";
    const std::string one = diagnosis::render_text(analyse("not a trace line\n" + events), "trace");
    EXPECT_NE(one.find("  1 line that is no trace event was skipped\n"), std::string::npos) << one;
    const std::string two = diagnosis::render_text(analyse("not a trace line\nnor this\n" + events), "trace");
    EXPECT_NE(two.find("  2 lines that are no trace events were skipped\n"), std::string::npos) << two;
}

} // namespace
