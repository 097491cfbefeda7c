// The JSON reader the gang reads reports and results files with.
#include <gtest/gtest.h>

#include "gang/json.h"

namespace {

using gang::Json;

// Each kind of JSON value is looked up through the same `[]` operator, and the kind is asserted
// where a wrong type could pass unnoticed, as with the two booleans.
TEST(Json, ReadsEveryKindOfValueAndKeepsFieldsItDoesNotKnow) {
    Json v;
    std::string error;
    // The text has a blank at both ends and a line break between members, so whitespace in those
    // places has to be accepted too.
    ASSERT_TRUE(gang::json_parse(
        R"( {"event":"phase","t_ms":812.4,"rate":115200,"ok":true,"no":false,"n":null,
             "args":["/P","/B=115200"],"ports":{"COM2":"/dev/pts/7"},"neg":-1.5e2} )",
        v, error))
        << error;
    EXPECT_EQ(v["event"].text, "phase");
    EXPECT_DOUBLE_EQ(v["t_ms"].number, 812.4);
    EXPECT_DOUBLE_EQ(v["rate"].number, 115200);
    EXPECT_TRUE(v["ok"].is_bool() && v["ok"].boolean);
    EXPECT_TRUE(v["no"].is_bool() && !v["no"].boolean);
    EXPECT_EQ(v["n"].kind, Json::Kind::Null);
    ASSERT_EQ(v["args"].items.size(), 2u);
    EXPECT_EQ(v["args"].items[1].text, "/B=115200");
    EXPECT_EQ(v["ports"]["COM2"].text, "/dev/pts/7");
    // Sign, fraction and exponent are read together: -1.5e2 is -1.5 times 100, so -150.
    EXPECT_DOUBLE_EQ(v["neg"].number, -150);
    // A missing field, or a field of a value that is no object, reads as null.
    EXPECT_EQ(v["missing"].kind, Json::Kind::Null);
    EXPECT_EQ(v["event"]["x"].kind, Json::Kind::Null);
}

TEST(Json, EscapesBecomeTheirCharactersInUtf8) {
    Json v;
    std::string error;
    ASSERT_TRUE(gang::json_parse(R"("a\"b\\c\/d\n\t\u00e9\u20ac\ud83d\ude00\ud800x")", v, error)) << error;
    EXPECT_EQ(v.text, "a\"b\\c/d\n\t\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBDx");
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
    };
    for (const char* text : bad) {
        Json v;
        // Declared anew for each text, so a message left by the previous one cannot satisfy the
        // check that a refusal explains itself.
        std::string error;
        EXPECT_FALSE(gang::json_parse(text, v, error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

TEST(Json, NestingDeeperThanAnyFileOfOursIsRefusedNotRecursedInto) {
    Json v;
    std::string error;
    // A reader that called itself once per bracket without a limit would go 100000 calls deep here
    // and could exhaust the stack. Thirty closed levels must still be read.
    std::string deep(100000, '[');
    EXPECT_FALSE(gang::json_parse(deep, v, error));
    std::string fine = std::string(30, '[') + std::string(30, ']');
    EXPECT_TRUE(gang::json_parse(fine, v, error)) << error;
}

TEST(Json, QuotingAndNumbersReadBackAsWritten) {
    // The text with a NUL is given its length of 5, since a string built from the bare literal
    // would end at the NUL.
    const std::string texts[] = {"plain",    "quote \" and \\ back", "line\nfeed\r\ttab", std::string("nul\0x", 5),
                                 "\x01\x1f", "\xC3\xA9t\xC3\xA9"};
    for (const std::string& t : texts) {
        Json v;
        std::string error;
        ASSERT_TRUE(gang::json_parse(gang::json_quote(t), v, error)) << gang::json_quote(t) << " " << error;
        EXPECT_EQ(v.text, t);
    }
    // Whole numbers are written without a decimal point, others with three rounded decimals:
    // 12.3456 becomes 12.346.
    EXPECT_EQ(gang::json_number(70123), "70123");
    EXPECT_EQ(gang::json_number(-3), "-3");
    EXPECT_EQ(gang::json_number(0.5), "0.500");
    EXPECT_EQ(gang::json_number(12.3456), "12.346");
}

} // namespace
