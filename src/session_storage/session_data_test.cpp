/*
 * Tests the session record's text form. Two tables check which texts deserialize accepts and the
 * exact message, with line and column, for each text it refuses. A last test checks that serialize
 * writes the exact five-line layout, that escaped old plain cookie text survives a write and a
 * read, and that cookies which are not valid UTF-8 cannot be written.
 */
#include "session_storage/session_data.h"

#include <gtest/gtest.h>

namespace tallowick {
namespace {

// Fields may come in any order and unknown fields of any shape are skipped. The full u64 range is
// read, and a three-element array is taken by position. Whitespace, including CR LF, may surround
// the value, and JSON escapes in strings are decoded.
TEST(SessionDataText, Reads) {
    const struct {
        std::string text;
        SessionData expected;
    } cases[] = {
        {R"({"cookies":"a=1; b=2","created_at":100,"last_accessed":200})", {"a=1; b=2", 100, 200}},
        {R"({"last_accessed":2,"cookies":"c","created_at":1})", {"c", 1, 2}},
        {R"({"cookies":"","created_at":0,"last_accessed":18446744073709551615,"extra":{"x":[null,1.5,"y"]}})",
         {"", 0, 18446744073709551615ull}},
        {R"(["tw1:AAAA",5,6])", {"tw1:AAAA", 5, 6}},
        {" \n{\"cookies\":\"q\\\"\\\\\\u00e9\",\"created_at\":1,\"last_accessed\":1}\r\n\t ", {"q\"\\\xC3\xA9", 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = SessionData::deserialize(c.text);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(*r, c.expected);
    }
}

// Each message ends at the last character of what went wrong. For the text with only cookies, the
// closing brace is column 15 ("x" takes 12 to 14 and the comma would be 15), so the missing field
// is reported there. For -1, the value spans 29 to 30, giving column 30. A duplicate key is
// reported at its own end, and a fourth array element counts as trailing characters at that
// element. An exponent such as 1e3 counts as floating point even though its value is whole. A
// leading byte-order mark is not skipped, so it is refused as an unexpected value.
TEST(SessionDataText, Refuses) {
    const struct {
        std::string text, error;
    } cases[] = {
        {"{}", "missing field `cookies` at line 1 column 2"},
        {R"({"cookies":"x"})", "missing field `created_at` at line 1 column 15"},
        {R"({"cookies":"x","created_at":1})", "missing field `last_accessed` at line 1 column 30"},
        {R"({"cookies":"x","created_at":-1,"last_accessed":1})",
         "invalid value: integer `-1`, expected u64 at line 1 column 30"},
        {R"({"cookies":"x","created_at":1.5,"last_accessed":1})",
         "invalid type: floating point `1.5`, expected u64 at line 1 column 31"},
        {R"({"cookies":"x","created_at":1e3,"last_accessed":1})",
         "invalid type: floating point `1000.0`, expected u64 at line 1 column 31"},
        {R"({"cookies":"x","created_at":"100","last_accessed":1})",
         "invalid type: string \"100\", expected u64 at line 1 column 33"},
        {R"({"cookies":"x","created_at":null,"last_accessed":1})", "invalid type: null, expected u64 at line 1 column 32"},
        {R"({"cookies":null,"created_at":1,"last_accessed":1})", "invalid type: null, expected a string at line 1 column 15"},
        {R"({"cookies":5,"created_at":1,"last_accessed":1})", "invalid type: integer `5`, expected a string at line 1 column 12"},
        {R"({"cookies":"x","cookies":"y","created_at":1,"last_accessed":1})", "duplicate field `cookies` at line 1 column 24"},
        {R"(["x",1])", "invalid length 2, expected struct SessionData with 3 elements at line 1 column 7"},
        {R"(["x",1,2,3])", "trailing characters at line 1 column 10"},
        {R"({"cookies":"x","created_at":1,"last_accessed":1}x)", "trailing characters at line 1 column 49"},
        {R"({"cookies":"x","created_at":1,"last_accessed":1} {})", "trailing characters at line 1 column 50"},
        {"", "EOF while parsing a value at line 1 column 1"},
        {"\n\n", "EOF while parsing a value at line 2 column 1"},
        {"\xEF\xBB\xBF{\"cookies\":\"x\",\"created_at\":1,\"last_accessed\":1}", "expected value at line 1 column 1"},
        {"42", "invalid type: integer `42`, expected struct SessionData at line 1 column 2"},
        {"{\n  \"cookies\": \"x\",\n  \"created_at\": 1,\n  \"last_accessed\": \n}",
         "expected value at line 5 column 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = SessionData::deserialize(c.text);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.error);
    }
}

// Two-space indent, ": " after each key, and no final newline are all part of the expected text.
TEST(SessionDataText, SerialisesInFiveLines) {
    const SessionData d{"tw1:c2VhbGVk+/=", 1700000000, 1700000123};
    auto text = d.serialize();
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text,
              "{\n"
              "  \"cookies\": \"tw1:c2VhbGVk+/=\",\n"
              "  \"created_at\": 1700000000,\n"
              "  \"last_accessed\": 1700000123\n"
              "}");

    // Old plain cookie text with characters that need escaping survives a write and a read.
    const SessionData plain{"a=\"1\"\\\n\t\x01 \xC3\xA9", 0, 18446744073709551615ull};
    auto written = plain.serialize();
    ASSERT_TRUE(written.ok());
    EXPECT_EQ(*written,
              "{\n"
              "  \"cookies\": \"a=\\\"1\\\"\\\\\\n\\t\\u0001 \xC3\xA9\",\n"
              "  \"created_at\": 0,\n"
              "  \"last_accessed\": 18446744073709551615\n"
              "}");
    auto back = SessionData::deserialize(*written);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, plain);

    // Serialize is the only step that can fail, and only on cookie bytes that are not valid UTF-8.
    EXPECT_FALSE((SessionData{"\xFF", 0, 0}.serialize().ok()));
}

}  // namespace
}  // namespace tallowick
