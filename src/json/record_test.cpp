/*
 * Tests the field-driven record reader and both writers through Sample, a six-field record bound
 * once with Record<Sample>, comparing whole error messages and, for text, their positions. Text
 * cases run through expect_text_cases, which reads each text and expects success when the expected
 * message is empty. Value cases feed nlohmann values, some built in code and some parsed, to
 * read_value. The write tests check both layouts byte for byte and read what they write back
 * through read_text.
 */
#include "json/record.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tallowick::json {
namespace {

// One field of every kind: four required, `when` and `tags` optional; the array form needs
// the first five.
struct Sample {
    // The members are declared in the same order as the fields bound in sample(), so the
    // positional initializers Sample{...} in the tests line up with the array form's element
    // order.
    bool flag = false;
    std::uint32_t count = 0;
    std::uint64_t big = 0;
    // Optional and unbound by min_elements: an absent key, a JSON null and a missing sixth array
    // slot all leave it as nullopt.
    std::optional<std::uint64_t> when;
    std::string name;
    std::vector<std::string> tags;
    // The defaulted comparison covers all six members, so every EXPECT_EQ on a Sample checks every
    // field, including the empty list.
    friend bool operator==(const Sample&, const Sample&) = default;
};

// Built once on first use and shared by every test. With min_elements 5, arrays of five or six
// elements read, but the length message names all six fields ("with 6 elements").
const Record<Sample>& sample() {
    static const Record<Sample> r("Sample", 5,
                                  {
                                      {"flag", &Sample::flag},
                                      {"count", &Sample::count},
                                      {"big", &Sample::big},
                                      {"when", &Sample::when, false},
                                      {"name", &Sample::name},
                                      {"tags", &Sample::tags, false},
                                  });
    return r;
}

// Only the four required keys. It is 42 characters long, so anything appended starts at column 43:
// " x" ends at column 44, and a second copy's '{' is at column 43.
const std::string kMinimal = R"({"flag":true,"count":1,"big":2,"name":"n"})";

struct TextCase {
    std::string text;
    std::string error;  // empty: reads
};

// ASSERT_FALSE returns from this helper, so a case that reads when it should fail ends the
// remaining cases of that call, while EXPECT_EQ lets them go on.
void expect_text_cases(const std::vector<TextCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = sample().read_text(c.text);
        if (c.error.empty()) {
            EXPECT_TRUE(r.ok()) << r.error();
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), c.error);
        }
    }
}

TEST(RecordText, WholeTextMustBeOneObjectOrArray) {
    expect_text_cases({
        {"", "EOF while parsing a value at line 1 column 1"},
        {" \t\r\n ", "EOF while parsing a value at line 2 column 1"},
        {"\xEF\xBB\xBF" + kMinimal, "expected value at line 1 column 1"},
        {"5", "invalid type: integer `5`, expected struct Sample at line 1 column 1"},
        {"\"x\"", "invalid type: string \"x\", expected struct Sample at line 1 column 3"},
        {"null", "invalid type: null, expected struct Sample at line 1 column 4"},
        {"true", "invalid type: boolean `true`, expected struct Sample at line 1 column 4"},
        {"1.5", "invalid type: floating point `1.5`, expected struct Sample at line 1 column 3"},
        {kMinimal + " x", "trailing characters at line 1 column 44"},
        {kMinimal + kMinimal, "trailing characters at line 1 column 43"},
        // nlohmann stops at a NUL byte as if the input ended there.
        {kMinimal + std::string(1, '\0'), "trailing characters at line 1 column 43"},
        {kMinimal + std::string(1, '\0') + "junk", "trailing characters at line 1 column 43"},
        {" \t\r\n" + kMinimal + " \t\r\n", ""},
        {kMinimal + "\x0b", "trailing characters at line 1 column 43"},  // vertical tab is no blank
    });
}

// Containers are reported at their opening bracket ({"flag":{}} at column 9), other values at
// their last character ({"flag":"true"} at column 14, the closing quote). Floating point values
// are printed in decimal form, so 5e0 shows as `5.0` and 1e3 as `1000.0`.
TEST(RecordText, ValuesAreReadByTheirJsonType) {
    expect_text_cases({
        {R"({"flag":1})", "invalid type: integer `1`, expected a boolean at line 1 column 9"},
        {R"({"flag":null})", "invalid type: null, expected a boolean at line 1 column 12"},
        {R"({"flag":"true"})", "invalid type: string \"true\", expected a boolean at line 1 column 14"},
        {R"({"flag":{}})", "invalid type: map, expected a boolean at line 1 column 9"},
        {R"({"count":5.0})", "invalid type: floating point `5.0`, expected u32 at line 1 column 12"},
        {R"({"count":5e0})", "invalid type: floating point `5.0`, expected u32 at line 1 column 12"},
        {R"({"count":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 11"},
        {R"({"count":-0})", "invalid value: integer `-0`, expected u32 at line 1 column 11"},
        {R"({"count":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 19"},
        {R"({"count":"5"})", "invalid type: string \"5\", expected u32 at line 1 column 12"},
        {R"({"count":[]})", "invalid type: sequence, expected u32 at line 1 column 10"},
        {R"({"big":18446744073709551616})",
         "invalid value: integer `18446744073709551616`, expected u64 at line 1 column 27"},
        {R"({"big":-9223372036854775809})",
         "invalid value: integer `-9223372036854775809`, expected u64 at line 1 column 27"},
        {R"({"big":1e3})", "invalid type: floating point `1000.0`, expected u64 at line 1 column 10"},
        {R"({"big":null})", "invalid type: null, expected u64 at line 1 column 11"},
        {R"({"when":"1"})", "invalid type: string \"1\", expected u64 at line 1 column 11"},
        {R"({"when":-5})", "invalid value: integer `-5`, expected u64 at line 1 column 10"},
        {R"({"name":null})", "invalid type: null, expected a string at line 1 column 12"},
        {R"({"name":7})", "invalid type: integer `7`, expected a string at line 1 column 9"},
        {R"({"tags":null})", "invalid type: null, expected a sequence at line 1 column 12"},
        {R"({"tags":"a"})", "invalid type: string \"a\", expected a sequence at line 1 column 11"},
        {R"({"tags":["a",1]})", "invalid type: integer `1`, expected a string at line 1 column 14"},
        {R"({"tags":["a",null]})", "invalid type: null, expected a string at line 1 column 17"},
        {R"({"tags":[[]]})", "invalid type: sequence, expected a string at line 1 column 10"},
        {R"({"tags":[{}]})", "invalid type: map, expected a string at line 1 column 10"},
        // The first fault in the text is the one reported.
        {R"({"count":-1,"flag":1})", "invalid value: integer `-1`, expected u32 at line 1 column 11"},
        {"{\n  \"flag\": 1\n}", "invalid type: integer `1`, expected a boolean at line 2 column 11"},
        {"{\"name\":\"\xC3\xA9\xE2\x82\xAC\",\"flag\":5}",
         "invalid type: integer `5`, expected a boolean at line 1 column 21"},  // columns count characters
    });
}

TEST(RecordText, ReadsEveryKindAtItsLimits) {
    auto r = sample().read_text(
        R"({"tags":["a","\"\u00e9\n"],"name":"","when":18446744073709551615,"big":0,"count":4294967295,"flag":false})");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, (Sample{false, 4294967295u, 0, 18446744073709551615ull, "", {"a", "\"\xC3\xA9\n"}}));

    // A JSON null and a zero must stay distinct: null gives nullopt, 0 gives an engaged zero.
    auto null_when = sample().read_text(R"({"flag":true,"count":0,"big":1,"when":null,"name":"x"})");
    ASSERT_TRUE(null_when.ok());
    EXPECT_EQ(null_when->when, std::nullopt);
    auto zero_when = sample().read_text(R"({"flag":true,"count":0,"big":1,"when":0,"name":"x"})");
    ASSERT_TRUE(zero_when.ok());
    EXPECT_EQ(zero_when->when, std::optional<std::uint64_t>(0));
}

// A duplicate is caught at its key, before its value is read: the second "flag" ends at column 19.
// Missing fields are reported at the closing brace ("{}" at column 2), and only the first missing
// one in field order, so {"name":"n","big":1} names `flag` although `count` is missing too.
TEST(RecordText, ObjectKeys) {
    expect_text_cases({
        {R"({"flag":true,"flag":false})", "duplicate field `flag` at line 1 column 19"},
        {R"({"flag":true,"count":1,"big":2,"name":"n","name":"m"})", "duplicate field `name` at line 1 column 48"},
        {"{}", "missing field `flag` at line 1 column 2"},
        {R"({"flag":true})", "missing field `count` at line 1 column 13"},
        {R"({"name":"n","big":1})", "missing field `flag` at line 1 column 20"},
        // Keys match exactly, after unescaping.
        {R"({"Flag":true,"count":1,"big":2,"name":"n"})", "missing field `flag` at line 1 column 42"},
        {R"({"flag ":true,"count":1,"big":2,"name":"n"})", "missing field `flag` at line 1 column 43"},
        {R"({"fl\u0061g":true,"count":1,"big":2,"name":"n"})", ""},
        // Unknown keys are skipped with any well-formed value, also twice.
        {R"({"x":{"flag":[1,{"y":null,"y":2}]},"flag":true,"count":1,"big":2,"name":"n","x":-1.5e9})", ""},
        {R"({"x":[1,}})", "expected value at line 1 column 9"},
        {R"({"x":{"a" 1},"flag":true})", "expected `:` at line 1 column 11"},
    });
}

// The five-element array leaves `tags` empty. Past six elements, the text form stops at the first
// character of the seventh, column 23, whatever its kind, and reports trailing characters rather
// than a length.
TEST(RecordText, ArrayForm) {
    auto five = sample().read_text(R"([true,1,2,null,"n"])");
    ASSERT_TRUE(five.ok()) << five.error();
    EXPECT_EQ(*five, (Sample{true, 1, 2, std::nullopt, "n", {}}));
    auto six = sample().read_text(R"([false, 3, 4, 5, "m", ["a", "b"]])");
    ASSERT_TRUE(six.ok()) << six.error();
    EXPECT_EQ(*six, (Sample{false, 3, 4, 5, "m", {"a", "b"}}));

    expect_text_cases({
        {"[]", "invalid length 0, expected struct Sample with 6 elements at line 1 column 2"},
        {R"([true,1,2,null])", "invalid length 4, expected struct Sample with 6 elements at line 1 column 15"},
        {R"([true,1,2,null,"n",[],7])", "trailing characters at line 1 column 23"},
        {R"([true,1,2,null,"n",[],{"a":1}])", "trailing characters at line 1 column 23"},
        {R"([1,1,2,null,"n"])", "invalid type: integer `1`, expected a boolean at line 1 column 2"},
    });
}

TEST(RecordText, SyntaxErrorsNameWhereReadingStopped) {
    // Leading zeros are not part of a number: "01" reads as 0 and the following '1' fails as a
    // separator. Raw control bytes, NUL included, fail inside strings, and a lone 0xFF byte fails
    // as a bad code point.
    expect_text_cases({
        // The position is the last character of the token that did not fit.
        {R"({"flag" true})", "expected `:` at line 1 column 12"},
        {R"({flag:true})", "key must be a string at line 1 column 3"},
        {R"({"a":1,})", "key must be a string at line 1 column 8"},
        {R"({"flag":true)", "EOF while parsing an object at line 1 column 12"},
        {R"({"flag":true "count":1})", "expected `,` or `}` at line 1 column 20"},
        {R"([true,1,2,null,"n")", "EOF while parsing a list at line 1 column 18"},
        {R"([true 1])", "expected `,` or `]` at line 1 column 7"},
        {R"([true,])", "expected value at line 1 column 7"},
        {R"({"a":tru})", "expected value at line 1 column 9"},
        {R"({"a":tru)", "EOF while parsing a value at line 1 column 8"},
        {R"({"count":01})", "expected `,` or `}` at line 1 column 11"},
        {R"({"a":-})", "invalid number at line 1 column 7"},
        {R"({"a":1.})", "invalid number at line 1 column 8"},
        {R"({"a":1e999})", "number out of range at line 1 column 10"},
        {R"({"a":"\q"})", "invalid escape at line 1 column 8"},
        {R"({"a":"\u12"})", "invalid escape at line 1 column 11"},
        {R"({"a":"\ud800"})", "invalid unicode code point at line 1 column 13"},
        {"{\"a\":\"\x01\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 7"},
        {std::string("{\"a\":\"\0\"}", 9), "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 7"},
        {"{\"a\":\"\xFF\"}", "invalid unicode code point at line 1 column 7"},
        {R"({"a":"abc)", "EOF while parsing a string at line 1 column 9"},
        {"{\"a\":1 /* c */}", "expected `,` or `}` at line 1 column 8"},
    });
}

// Skipping an unknown value must not hit a nesting limit, here 100000 levels. In the unclosed case
// reading runs out at column 100005: five characters of {"x": plus 100000 brackets.
TEST(RecordText, DeepNestingInSkippedValuesIsFine) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    auto r = sample().read_text(R"({"x":)" + deep + R"(,"flag":true,"count":1,"big":2,"name":"n"})");
    EXPECT_TRUE(r.ok()) << r.error();
    auto open = sample().read_text(R"({"x":)" + std::string(100000, '['));
    ASSERT_FALSE(open.ok());
    EXPECT_EQ(open.error(), "EOF while parsing a value at line 1 column 100005");
}

// Values have no text to show, so each case carries a name for the trace.
struct ValueCase {
    std::string name;
    nlohmann::json value;
    std::string error;
};

// Every case must fail, with the same wording as the text form minus the position. A bad value
// beats missing fields because required keys are only tested once the object ends. For arrays,
// each element is checked before the count, so a bad first element wins over seven elements, and
// seven good ones give "invalid length 7" rather than trailing characters.
TEST(RecordValue, SameRulesWithoutPositions) {
    using nlohmann::json;
    const std::vector<ValueCase> cases = {
        {"not a record", 5, "invalid type: integer `5`, expected struct Sample"},
        {"null record", nullptr, "invalid type: null, expected struct Sample"},
        {"float", {{"count", 5.0}}, "invalid type: floating point `5.0`, expected u32"},
        {"negative", {{"count", -1}}, "invalid value: integer `-1`, expected u32"},
        // A signed zero is what the parser makes of "-0".
        {"minus zero", json::parse(R"({"count":-0})"), "invalid value: integer `-0`, expected u32"},
        {"minus zero in a list", json::parse(R"({"tags":["a",-0]})"), "invalid type: integer `-0`, expected a string"},
        {"too big", {{"count", 4294967296ull}}, "invalid value: integer `4294967296`, expected u32"},
        {"bool from int", {{"flag", 1}}, "invalid type: integer `1`, expected a boolean"},
        {"list of null", {{"tags", nullptr}}, "invalid type: null, expected a sequence"},
        {"list item", {{"tags", {"a", 2}}}, "invalid type: integer `2`, expected a string"},
        // Keys are visited in ascending byte order: "count" comes before "name".
        {"first in key order", {{"name", 5}, {"count", -1}}, "invalid value: integer `-1`, expected u32"},
        {"bad value before missing", {{"name", 5}}, "invalid type: integer `5`, expected a string"},
        {"missing", {{"name", "n"}, {"big", 1}}, "missing field `flag`"},
        {"too few", json::array({true, 1}), "invalid length 2, expected struct Sample with 6 elements"},
        {"too many", json::array({true, 1, 2, nullptr, "n", json::array(), 7}),
         "invalid length 7, expected fewer elements in array"},
        {"element before count", json::array({1, 1, 2, nullptr, "n", json::array(), 7}),
         "invalid type: integer `1`, expected a boolean"},
    };
    // ASSERT_FALSE inside the loop ends the whole test at the first value that reads.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = sample().read_value(c.value);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.error);
    }
}

TEST(RecordValue, ReadsParsedAndBuiltValues) {
    using nlohmann::json;
    // The unknown key "zzz" is skipped; the parser stores 18446744073709551615 as unsigned, which
    // u64 accepts at its maximum.
    auto parsed = sample().read_value(
        json::parse(R"({"zzz":[1,{}],"tags":["t"],"name":"n","when":7,"big":18446744073709551615,"count":0,"flag":true})"));
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(*parsed, (Sample{true, 0, 18446744073709551615ull, 7, "n", {"t"}}));

    // Values built in code hold signed integers.
    auto built = sample().read_value(json{{"flag", false}, {"count", 9}, {"big", 10}, {"name", "x"}});
    ASSERT_TRUE(built.ok()) << built.error();
    EXPECT_EQ(*built, (Sample{false, 9, 10, std::nullopt, "x", {}}));

    // Five elements suffice; the fourth, 3, goes into the optional `when`.
    auto array = sample().read_value(json::array({true, 1, 2, 3, "n"}));
    ASSERT_TRUE(array.ok()) << array.error();
    EXPECT_EQ(*array, (Sample{true, 1, 2, 3, "n", {}}));
}

// nullopt is written as null, an empty list stays "[]" on its key's line, and the text ends with
// '}' and no line break.
TEST(RecordWrite, PrettyLayout) {
    EXPECT_EQ(*sample().write_pretty(Sample{true, 1, 2, std::nullopt, "n", {}}),
              "{\n"
              "  \"flag\": true,\n"
              "  \"count\": 1,\n"
              "  \"big\": 2,\n"
              "  \"when\": null,\n"
              "  \"name\": \"n\",\n"
              "  \"tags\": []\n"
              "}");
    // An engaged zero is written as 0, not null, and a non-empty list opens its own indented
    // block.
    EXPECT_EQ(*sample().write_pretty(Sample{false, 0, 18446744073709551615ull, 0, "", {"a", "b"}}),
              "{\n"
              "  \"flag\": false,\n"
              "  \"count\": 0,\n"
              "  \"big\": 18446744073709551615,\n"
              "  \"when\": 0,\n"
              "  \"name\": \"\",\n"
              "  \"tags\": [\n"
              "    \"a\",\n"
              "    \"b\"\n"
              "  ]\n"
              "}");
}

// Keys follow the spec's field order, not sorted order, and the blank inside "a b" is the only one
// in the output.
TEST(RecordWrite, CompactLayout) {
    EXPECT_EQ(sample().write_compact(Sample{true, 1, 2, std::nullopt, "n", {}}),
              R"({"flag":true,"count":1,"big":2,"when":null,"name":"n","tags":[]})");
    EXPECT_EQ(sample().write_compact(Sample{false, 0, 3, 4, "a b", {"x", "y"}}),
              R"({"flag":false,"count":0,"big":3,"when":4,"name":"a b","tags":["x","y"]})");
}

TEST(RecordWrite, StringEscaping) {
    const struct {
        std::string text, written;
    } cases[] = {
        {"plain", "\"plain\""},
        {"\"\\", R"("\"\\")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"/ \x7f", "\"/ \x7f\""},
        {"\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\"\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        auto q = quote(c.text);
        ASSERT_TRUE(q.ok());
        EXPECT_EQ(*q, c.written);
        // What is written reads back as the same text, in both layouts.
        Sample s{true, 1, 2, std::nullopt, c.text, {c.text}};
        auto back = sample().read_text(*sample().write_pretty(s));
        ASSERT_TRUE(back.ok()) << back.error();
        EXPECT_EQ(*back, s);
        auto compact_back = sample().read_text(sample().write_compact(s));
        ASSERT_TRUE(compact_back.ok()) << compact_back.error();
        EXPECT_EQ(*compact_back, s);
    }
}

// The error names the byte offset within the string, index 1 in "a\xFF". A truncated lead byte
// (0xC3) in a list element fails too.
TEST(RecordWrite, TextThatIsNotUtf8) {
    Sample s{true, 1, 2, std::nullopt, "a\xFF", {}};
    auto pretty = sample().write_pretty(s);
    ASSERT_FALSE(pretty.ok());
    EXPECT_EQ(pretty.error(), "invalid UTF-8 byte at index 1: 0xFF");
    Sample in_list{true, 1, 2, std::nullopt, "ok", {"\xC3"}};
    EXPECT_FALSE(sample().write_pretty(in_list).ok());
    // The compact answer stays valid JSON.
    EXPECT_EQ(sample().write_compact(s), "{\"flag\":true,\"count\":1,\"big\":2,\"when\":null,\"name\":\"a\xEF\xBF\xBD\",\"tags\":[]}");
}

}  // namespace
}  // namespace tallowick::json
