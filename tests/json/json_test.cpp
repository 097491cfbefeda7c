// The JSON every Linux program of ours reads and writes: the reader's
// look-ups and refusals, and the writer's bytes in each escaping.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "json/reader.h"
#include "json/writer.h"

namespace {

TEST(Json, ReadsEveryKindOfValueAndKeepsFieldsItDoesNotKnow) {
    json::Value v;
    std::string error;
    ASSERT_TRUE(json::read(
        R"( {"event":"phase","t_ms":812.4,"rate":115200,"ok":true,"no":false,"n":null,
             "args":["/P","/B=115200"],"ports":{"COM2":"/dev/pts/7"},"neg":-1.5e2} )",
        v, error))
        << error;
    EXPECT_EQ(json::string_or(v, "event", "?"), "phase");
    EXPECT_DOUBLE_EQ(json::number_or(v, "t_ms", 0), 812.4);
    EXPECT_DOUBLE_EQ(json::number_or(v, "rate", 0), 115200);
    EXPECT_TRUE(json::is_true(v, "ok"));
    EXPECT_FALSE(json::is_true(v, "no"));
    EXPECT_TRUE(json::field(v, "n").is_null());
    ASSERT_EQ(json::field(v, "args").size(), 2u);
    EXPECT_EQ(json::field(v, "args")[1], "/B=115200");
    EXPECT_EQ(json::string_or(json::field(v, "ports"), "COM2", "?"), "/dev/pts/7");
    EXPECT_DOUBLE_EQ(json::number_or(v, "neg", 0), -150);
    // A missing field, a field of another kind, or a field of a value that
    // is no object reads as not given.
    EXPECT_TRUE(json::field(v, "missing").is_null());
    EXPECT_TRUE(json::field(json::field(v, "event"), "x").is_null());
    EXPECT_EQ(json::string_or(v, "t_ms", "fallback"), "fallback");
    EXPECT_DOUBLE_EQ(json::number_or(v, "event", -1), -1);
    EXPECT_FALSE(json::is_true(v, "rate"));
    EXPECT_DOUBLE_EQ(json::number_or(json::field(v, "args"), "x", 7), 7);
}

TEST(Json, EscapesBecomeTheirCharactersInUtf8) {
    json::Value v;
    std::string error;
    ASSERT_TRUE(json::read(R"("a\"b\\c\/d\n\t\u00e9\u20ac\ud83d\ude00x")", v, error)) << error;
    EXPECT_EQ(v.get<std::string>(), "a\"b\\c/d\n\t\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80x");
}

TEST(Json, RefusesWhatIsNoJson) {
    const char* bad[] = {
        "",
        "{",
        "{\"a\":}",
        "{\"a\" 1}",
        "{\"a\":1,}",
        "[1,]",
        "[1 2]",
        "\"open",
        "\"tab\there\"",
        "tru",
        "nul",
        "01x",
        "-",
        "1.",
        "1e",
        "{\"a\":1} x",
        "{a:1}",
        "\"\\q\"",
        "\"\\u12\"",
        "{\"event\":\"end\",\"exit\":0", // a line cut short
        "\"\\ud800x\"",                  // half a surrogate pair: no character
        "\"\xFF\"",                      // a byte that starts no UTF-8 character
    };
    for (const char* text : bad) {
        json::Value v;
        std::string error;
        EXPECT_FALSE(json::read(text, v, error)) << text;
        EXPECT_FALSE(error.empty()) << text;
        EXPECT_EQ(error.find("[json.exception"), std::string::npos) << error;
    }
    json::Value v;
    std::string error;
    EXPECT_FALSE(json::read("{\"a\":1,}", v, error));
    EXPECT_NE(error.find("line 1, column 8"), std::string::npos) << error;
    // A number past a double's range is refused in words, like the rest,
    // not thrown at the reader (a report line with it ended the gang).
    EXPECT_FALSE(json::read("{\"t_ms\":1e400}", v, error));
    EXPECT_NE(error.find("1e400"), std::string::npos) << error;
}

TEST(Json, NestingDeeperThanAnyFileOfOursIsRefusedNotRecursedInto) {
    json::Value v;
    std::string error;
    EXPECT_FALSE(json::read(std::string(100000, '['), v, error));
    // Whole, it would be read; copying or writing it would recurse.
    EXPECT_FALSE(json::read(std::string(100000, '[') + std::string(100000, ']'), v, error));
    EXPECT_NE(error.find("nested deeper than 64"), std::string::npos) << error;
    EXPECT_TRUE(v.is_null());
    auto nested = [](int n) { return std::string(n, '[') + "1" + std::string(n, ']'); };
    EXPECT_TRUE(json::read(nested(json::MAX_DEPTH), v, error)) << error;
    EXPECT_FALSE(json::read(nested(json::MAX_DEPTH + 1), v, error));
    EXPECT_TRUE(json::read(std::string(30, '[') + std::string(30, ']'), v, error)) << error;
}

TEST(Json, QuotingAndNumbersReadBackAsWritten) {
    const std::string texts[] = {"plain",
                                 "quote \" and \\ back",
                                 "line\nfeed\r\ttab",
                                 std::string("nul\0x", 5),
                                 "\x01\x1f\x7f",
                                 "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"};
    for (const std::string& t : texts) {
        std::string written = json::Writer(json::Escape::Utf8).string(t).text();
        json::Value v;
        std::string error;
        ASSERT_TRUE(json::read(written, v, error)) << written << " " << error;
        EXPECT_EQ(v.get<std::string>(), t);
    }
    // Byte for byte: each byte reads back as the character of its value.
    json::Value v;
    std::string error;
    ASSERT_TRUE(json::read(json::Writer(json::Escape::AsciiBytes).string("\xC3\xA9\xB0 ok").text(), v, error));
    EXPECT_EQ(v.get<std::string>(), "\xC3\x83\xC2\xA9\xC2\xB0 ok");

    auto number = [](json::Number n) { return json::Writer(json::Escape::Utf8).number(n).text(); };
    EXPECT_EQ(number(json::whole_or_fixed(70123, 3)), "70123");
    EXPECT_EQ(number(json::whole_or_fixed(-3, 3)), "-3");
    EXPECT_EQ(number(json::whole_or_fixed(0.5, 3)), "0.500");
    EXPECT_EQ(number(json::whole_or_fixed(12.3456, 3)), "12.346");
    EXPECT_EQ(number(json::whole_or_fixed(999999999999999, 3)), "999999999999999");
    EXPECT_EQ(number(json::whole_or_fixed(1e15, 3)), "1000000000000000.000");
    EXPECT_EQ(number(json::fixed(812.4, 3)), "812.400");
    EXPECT_EQ(number(json::fixed(70123, 3)), "70123.000");
    EXPECT_EQ(number(json::fixed(0.98765, 4)), "0.9877");
    EXPECT_EQ(number(json::fixed(std::numeric_limits<double>::infinity(), 3)), "null");
    EXPECT_EQ(number(json::whole_or_fixed(std::numeric_limits<double>::quiet_NaN(), 3)), "null");
}

// The two escapings, byte for byte: the gang's files keep whole UTF-8
// characters; the run report and orv-trace write every byte outside
// printable ASCII as the code point of its value.
TEST(JsonWriter, EachEscapingByteForByte) {
    const struct {
        std::string text, utf8, ascii_bytes;
    } rows[] = {
        {"q\"b\\s/", R"("q\"b\\s/")", R"("q\"b\\s/")"},
        {"\n\r\t", R"("\n\r\t")", R"("\u000a\u000d\u0009")"},
        {"\b\f\x1b", R"("\u0008\u000c\u001b")", R"("\u0008\u000c\u001b")"},
        {"\x7f~", R"("\u007f~")", R"("\u007f~")"},
        {std::string("nul\0x", 5), R"("nul\u0000x")", R"("nul\u0000x")"},
        {"caf\xC3\xA9", "\"caf\xC3\xA9\"", R"("caf\u00c3\u00a9")"},
        {"\xE2\x82\xAC\xF0\x9F\x98\x80", "\"\xE2\x82\xAC\xF0\x9F\x98\x80\"",
         R"("\u00e2\u0082\u00ac\u00f0\u009f\u0098\u0080")"},
        {"/tmp/\xFF\xFE", R"("/tmp/\u00ff\u00fe")", R"("/tmp/\u00ff\u00fe")"},
        {"cut \xE2\x82", R"("cut \u00e2\u0082")", R"("cut \u00e2\u0082")"},                     // a character cut short
        {"\xC0\xAF", R"("\u00c0\u00af")", R"("\u00c0\u00af")"},                                 // an overlong form
        {"\xED\xA0\x80", R"("\u00ed\u00a0\u0080")", R"("\u00ed\u00a0\u0080")"},                 // a surrogate's form
        {"\xF4\x90\x80\x80", R"("\u00f4\u0090\u0080\u0080")", R"("\u00f4\u0090\u0080\u0080")"}, // past U+10FFFF
        {"\xB0\xB1\xDB", R"("\u00b0\u00b1\u00db")", R"("\u00b0\u00b1\u00db")"},                 // a code page's blocks
    };
    for (const auto& r : rows) {
        EXPECT_EQ(json::Writer(json::Escape::Utf8).string(r.text).text(), r.utf8) << r.utf8;
        EXPECT_EQ(json::Writer(json::Escape::AsciiBytes).string(r.text).text(), r.ascii_bytes) << r.ascii_bytes;
    }
}

TEST(JsonWriter, CommasAndLayoutComeFromTheOrderOfCalls) {
    json::Writer w(json::Escape::Utf8);
    w.begin_object()
        .field("a", 1)
        .key("b")
        .begin_array()
        .end_array()
        .key("c")
        .begin_array()
        .begin_object()
        .null_field("x")
        .end_object()
        .boolean(true)
        .end_array()
        .key("d")
        .begin_object()
        .end_object()
        .field("byte", (unsigned char)200)
        .field("size", (size_t)18446744073709551615u)
        .field("neg", -74L)
        .field("no", false)
        .field("s", "t")
        .key("p")
        .begin_array();
    for (int i = 1; i <= 2; ++i) w.break_before_item("\n  ").number(i);
    w.white("\n").end_array().end_object().white("\n");
    EXPECT_EQ(w.text(),
              "{\"a\":1,\"b\":[],\"c\":[{\"x\":null},true],\"d\":{},\"byte\":200,\"size\":18446744073709551615,"
              "\"neg\":-74,\"no\":false,\"s\":\"t\",\"p\":[\n  1,\n  2\n]}\n");
    json::Value v;
    std::string error;
    EXPECT_TRUE(json::read(w.text(), v, error)) << error;
}

} // namespace
