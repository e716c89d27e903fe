/*
 * Tests the settings store under a temporary home: first start, loading valid and broken files,
 * saving, and write failures injected through the platform write hook. Each load is checked both
 * for its result and for what it printed on standard error. Each load case also compares the file
 * bytes afterward, since a load must not rewrite an existing file. The remaining suites cover the
 * compact writer, the value form used for the command argument, and the matching treatment of
 * minus-signed numbers in the text and value forms.
 */
#include "platform/test_files.h"
#include "settings/user_settings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/fs.h"
#include "platform/test_home.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using platform::read_file;
using platform::write_file;

// The exact pretty text saved for UserSettings{}: two-space indent, fields in table order, an
// empty topic list as [], and no trailing newline.
const char* const kDefaultsFile =
    "{\n"
    "  \"start_hour\": 9,\n"
    "  \"end_hour\": 22,\n"
    "  \"problems_per_day\": 4,\n"
    "  \"enabled\": true,\n"
    "  \"difficulty\": \"all\",\n"
    "  \"selected_topics\": []\n"
    "}";

// Aggregate initialization, so the arguments follow the struct's field order; topics default to
// empty.
UserSettings settings(std::uint32_t start, std::uint32_t end, std::uint32_t per_day, bool enabled,
                      std::string difficulty, std::vector<std::string> topics = {}) {
    return UserSettings{start, end, per_day, enabled, std::move(difficulty), std::move(topics)};
}

class SettingsStore : public ::testing::Test {
protected:
    // Clears any injected write failure so it cannot reach the next test.
    void TearDown() override { platform::set_write_failure_hook(nullptr); }
    fs::path file() const { return home.config_dir() / "settings.json"; }

    // load_settings() with what it printed on standard error.
    std::pair<UserSettings, std::string> load_capturing_stderr() {
        ::testing::internal::CaptureStderr();
        UserSettings s = load_settings();
        return {s, ::testing::internal::GetCapturedStderr()};
    }

    platform::ScopedTempHome home;
};

TEST_F(SettingsStore, FirstStartWritesTheDefaults) {
    auto [s, printed] = load_capturing_stderr();
    EXPECT_EQ(s, UserSettings{});
    EXPECT_EQ(printed, "");
    // On first start the defaults are written back as the pretty text.
    EXPECT_EQ(read_file(file()), kDefaultsFile);
}

TEST_F(SettingsStore, FirstStartWithAFailedWriteStillGivesTheDefaultsSilently) {
    // Every write now fails with this text. load_settings ignores the failed first save, so
    // nothing is printed and no file appears.
    platform::set_write_failure_hook([](const fs::path&) { return std::string("Read-only file system"); });
    auto [s, printed] = load_capturing_stderr();
    EXPECT_EQ(s, UserSettings{});
    EXPECT_EQ(printed, "");
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(SettingsStore, FilesThatLoad) {
    // Cases: an object without selected_topics; hours such as 30, with an end before the start,
    // loaded as given; array forms with five and six elements; an unknown key with the fields in
    // any order; and the defaults followed by a newline.
    const struct {
        std::string text;
        UserSettings expected;
    } cases[] = {
        {R"({"start_hour":8,"end_hour":20,"problems_per_day":2,"enabled":false,"difficulty":"hard"})",
         settings(8, 20, 2, false, "hard")},
        {R"({"start_hour":30,"end_hour":5,"problems_per_day":0,"enabled":true,"difficulty":"","selected_topics":[]})",
         settings(30, 5, 0, true, "")},
        {R"([7, 19, 3, true, "easy"])", settings(7, 19, 3, true, "easy")},
        {R"([7,19,3,true,"easy",["Array","Hash Table"]])", settings(7, 19, 3, true, "easy", {"Array", "Hash Table"})},
        {R"({"theme":"dark","selected_topics":["Graph"],"difficulty":"medium","enabled":true,)"
         R"("problems_per_day":10,"end_hour":24,"start_hour":0})",
         settings(0, 24, 10, true, "medium", {"Graph"})},
        {std::string(kDefaultsFile) + "\n", UserSettings{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        write_file(file(), c.text);
        auto [s, printed] = load_capturing_stderr();
        EXPECT_EQ(s, c.expected);
        EXPECT_EQ(printed, "");
        // A file that loads is left as written, so an unknown key like theme stays in it.
        EXPECT_EQ(read_file(file()), c.text);
    }
}

TEST_F(SettingsStore, FilesThatDoNotParseAreReportedAndLeftAlone) {
    const std::string head = R"({"start_hour":8,"end_hour":20,)";
    const struct {
        std::string text, message;
    } cases[] = {
        {head + R"("problems_per_day":2,"difficulty":"hard"})", "missing field `enabled` at line 1 column 71"},
        {head + R"("problems_per_day":4.0,"enabled":true,"difficulty":"all"})",
         "invalid type: floating point `4.0`, expected u32 at line 1 column 52"},
        {head + R"("problems_per_day":-1,"enabled":true,"difficulty":"all"})",
         "invalid value: integer `-1`, expected u32 at line 1 column 51"},
        {head + R"("problems_per_day":4,"enabled":1,"difficulty":"all"})",
         "invalid type: integer `1`, expected a boolean at line 1 column 62"},
        {head + R"("problems_per_day":4,"enabled":true,"difficulty":"all","enabled":false})",
         "duplicate field `enabled` at line 1 column 94"},
        {head + R"("problems_per_day":4,"enabled":true,"difficulty":"all","selected_topics":null})",
         "invalid type: null, expected a sequence at line 1 column 107"},
        {R"([7,19,3,true])", "invalid length 4, expected struct UserSettings with 6 elements at line 1 column 13"},
        {R"([7,19,3,true,"easy",[],1])", "trailing characters at line 1 column 24"},
        {"\"settings\"", "invalid type: string \"settings\", expected struct UserSettings at line 1 column 10"},
        {"", "EOF while parsing a value at line 1 column 1"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {std::string(kDefaultsFile) + "\n}", "trailing characters at line 9 column 1"},
        {"{\n  \"start_hour\": 9\n}", "missing field `end_hour` at line 3 column 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        write_file(file(), c.text);
        auto [s, printed] = load_capturing_stderr();
        EXPECT_EQ(s, UserSettings{});
        EXPECT_EQ(printed, "Failed to parse settings: " + c.message + ", using defaults\n");
        // The broken file is kept as written, not replaced by the defaults.
        EXPECT_EQ(read_file(file()), c.text);
    }
}

TEST_F(SettingsStore, UnreadableFilesAreReportedAndLeftAlone) {
    // 0xFF is never valid in UTF-8, so the read fails before any parsing and the read error is
    // printed.
    write_file(file(), "{\"difficulty\":\"\xFF\"}");
    auto [s, printed] = load_capturing_stderr();
    EXPECT_EQ(s, UserSettings{});
    EXPECT_EQ(printed, "Failed to read settings file: stream did not contain valid UTF-8, using defaults\n");
    EXPECT_EQ(read_file(file()), "{\"difficulty\":\"\xFF\"}");

    fs::remove(file());
    // A folder at the file's path exists, so load goes on to the read and reports Is a directory
    // instead of writing defaults.
    fs::create_directory(file());
    std::tie(s, printed) = load_capturing_stderr();
    EXPECT_EQ(s, UserSettings{});
    EXPECT_EQ(printed, "Failed to read settings file: Is a directory, using defaults\n");
    EXPECT_TRUE(fs::is_directory(file()));
}

TEST_F(SettingsStore, SaveLayoutAndRoundTrip) {
    // A space and embedded quotes check that the pretty writer escapes quotes and puts each topic
    // on its own line.
    const UserSettings s = settings(6, 23, 10, false, "medium", {"Dynamic Programming", "Two \"Pointers\""});
    ASSERT_TRUE(save_settings(s).ok());
    EXPECT_EQ(read_file(file()),
              "{\n"
              "  \"start_hour\": 6,\n"
              "  \"end_hour\": 23,\n"
              "  \"problems_per_day\": 10,\n"
              "  \"enabled\": false,\n"
              "  \"difficulty\": \"medium\",\n"
              "  \"selected_topics\": [\n"
              "    \"Dynamic Programming\",\n"
              "    \"Two \\\"Pointers\\\"\"\n"
              "  ]\n"
              "}");
    // Reading back the saved text gives an equal value.
    EXPECT_EQ(load_settings(), s);
}

TEST_F(SettingsStore, UnknownKeysAreDroppedAtTheNextSave) {
    // x is not a field: loading ignores it, and since save writes only table fields, it is gone
    // after the next save.
    write_file(file(), R"({"start_hour":8,"end_hour":20,"problems_per_day":2,"enabled":false,"difficulty":"hard","x":1})");
    UserSettings s = load_settings();
    s.enabled = true;
    ASSERT_TRUE(save_settings(s).ok());
    EXPECT_EQ(read_file(file()).find("\"x\""), std::string::npos);
}

TEST_F(SettingsStore, SaveFailures) {
    ASSERT_TRUE(save_settings(settings(7, 8, 1, true, "easy")).ok());
    const std::string before = read_file(file());

    // With writes failing, save returns the hook's text behind its prefix and the earlier file is
    // unchanged.
    platform::set_write_failure_hook([](const fs::path&) { return std::string("No space left on device"); });
    EXPECT_EQ(save_settings(UserSettings{}).error(), "Failed to write settings file: No space left on device");
    EXPECT_EQ(read_file(file()), before);
    platform::set_write_failure_hook(nullptr);

    // 0xC3 alone opens a two-byte UTF-8 sequence with nothing after it, so serializing fails
    // before any write and the file keeps the earlier save.
    EXPECT_EQ(save_settings(settings(7, 8, 1, true, "\xC3")).error(),
              "Failed to serialize settings: incomplete UTF-8 string; last byte: 0xC3");
    EXPECT_EQ(read_file(file()), before);
    EXPECT_EQ(load_settings(), settings(7, 8, 1, true, "easy"));
}

TEST(UserSettingsCompact, ExactText) {
    // The compact text has no spaces or newlines and includes selected_topics even when it is
    // empty.
    EXPECT_EQ(UserSettings{}.serialize(),
              R"({"start_hour":9,"end_hour":22,"problems_per_day":4,"enabled":true,"difficulty":"all","selected_topics":[]})");
    EXPECT_EQ(settings(0, 24, 1, false, "hard", {"Array", "Tree"}).serialize(),
              R"({"start_hour":0,"end_hour":24,"problems_per_day":1,"enabled":false,"difficulty":"hard","selected_topics":["Array","Tree"]})");
    // The compact text reads back.
    const UserSettings s = settings(1, 2, 3, true, "a\"b\\c\n", {"x/y", "\xC3\xA9"});
    auto back = UserSettings::deserialize(std::string_view(s.serialize()));
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, s);
}

TEST(UserSettingsValueForm, ReadingTheCommandArgument) {
    // The value form takes already parsed JSON: extra keys are ignored, selected_topics may be
    // absent, and errors carry no position. 4294967296 is one past the u32 maximum; 9e0 is parsed
    // as a float and refused like 9.0; seven elements get a different length message than four.
    const struct {
        const char* name;
        json value;
        std::string error;  // empty: accepted
        UserSettings expected;
    } cases[] = {
        {"extra key", json::parse(R"({"start_hour":8,"end_hour":20,"problems_per_day":2,"enabled":false,)"
                                  R"("difficulty":"hard","selected_topics":["Graph"],"extra":true})"),
         "", settings(8, 20, 2, false, "hard", {"Graph"})},
        {"no topics", json::parse(R"({"start_hour":8,"end_hour":20,"problems_per_day":2,"enabled":false,"difficulty":"hard"})"),
         "", settings(8, 20, 2, false, "hard")},
        {"array", json::parse(R"([8,20,2,false,"hard"])"), "", settings(8, 20, 2, false, "hard")},
        {"lacks start_hour and difficulty",
         json::parse(R"({"end_hour":20,"problems_per_day":2,"enabled":false})"), "missing field `start_hour`", {}},
        // "difficulty" sorts before "start_hour": its fault is met first.
        {"two faults", json::parse(R"({"start_hour":-1,"difficulty":5})"),
         "invalid type: integer `5`, expected a string", {}},
        {"float", json::parse(R"({"start_hour":9.0})"), "invalid type: floating point `9.0`, expected u32", {}},
        {"exponent", json::parse(R"({"start_hour":9e0})"), "invalid type: floating point `9.0`, expected u32", {}},
        {"too large", json::parse(R"({"start_hour":4294967296})"),
         "invalid value: integer `4294967296`, expected u32", {}},
        {"null", json::parse(R"({"start_hour":null})"), "invalid type: null, expected u32", {}},
        {"not a record", json::parse(R"("settings")"), "invalid type: string \"settings\", expected struct UserSettings", {}},
        {"four elements", json::parse(R"([1,2,3,true])"), "invalid length 4, expected struct UserSettings with 6 elements", {}},
        {"seven elements", json::parse(R"([1,2,3,true,"a",[],0])"), "invalid length 7, expected fewer elements in array", {}},
        {"topics of numbers", json::parse(R"([1,2,3,true,"a",[1]])"), "invalid type: integer `1`, expected a string", {}},
    };
    // A case with an empty error must parse to expected; any other case must fail with exactly its
    // message.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = UserSettings::deserialize(c.value);
        if (c.error.empty()) {
            ASSERT_TRUE(r.ok()) << r.error();
            EXPECT_EQ(*r, c.expected);
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), c.error);
        }
    }
}

// "-0" is a number written with a minus sign: both forms refuse it wherever a field reads a
// number, with the same message (the text form's adds the position). The value form reads what
// nlohmann parses, as the page's message arrives.
TEST(UserSettingsForms, NumbersWithAMinusSignFailInBothForms) {
    // A full record with one topic; with() swaps one field's value in it.
    const std::string record =
        R"({"start_hour":9,"end_hour":22,"problems_per_day":4,"enabled":true,"difficulty":"all","selected_topics":["Graph"]})";
    // Replaces the value after "key": up to the next comma or closing brace, or for
    // selected_topics through its closing bracket, with v wrapped in brackets. For example,
    // with("end_hour", "-0") gives ..."end_hour":-0,"problems_per_day":4,...
    auto with = [&](const std::string& key, const std::string& v) {
        std::string out = record;
        const std::string at = "\"" + key + "\":";
        const auto from = out.find(at) + at.size();
        const bool list = key == "selected_topics";
        const auto to = list ? out.find(']', from) + 1 : out.find_first_of(",}", from);
        return out.replace(from, to - from, list ? "[" + v + "]" : v);
    };
    struct Row {
        std::string text;
        std::string error;  // empty: accepted
        UserSettings expected;
    };
    std::vector<Row> rows;
    // Only "0" is accepted. "-0" and "-1" are signed integers and fail as invalid values for u32
    // fields, while "-0.0" is a float and fails as an invalid type.
    for (const std::string v : {"-0", "-0.0", "0", "-1"}) {
        const bool fraction = v.find('.') != std::string::npos;
        const std::string found = fraction ? "floating point `" + v + "`" : "integer `" + v + "`";
        // The expected error for the three u32 fields and the first array element; empty means the
        // row loads with that field set to 0.
        const std::string as_count = v == "0"    ? ""
                                     : fraction ? "invalid type: " + found + ", expected u32"
                                                : "invalid value: " + found + ", expected u32";
        const UserSettings base = settings(9, 22, 4, true, "all", {"Graph"});
        UserSettings zero = base;
        zero.start_hour = 0;
        rows.push_back({with("start_hour", v), as_count, zero});
        zero = base;
        zero.end_hour = 0;
        rows.push_back({with("end_hour", v), as_count, zero});
        zero = base;
        zero.problems_per_day = 0;
        rows.push_back({with("problems_per_day", v), as_count, zero});
        // The array form puts v in start_hour's slot.
        rows.push_back({"[" + v + R"(,22,4,true,"all"])", as_count, settings(0, 22, 4, true, "all")});
        // For enabled, difficulty and topics even 0 has the wrong type, so every v fails there.
        rows.push_back({with("enabled", v), "invalid type: " + found + ", expected a boolean", {}});
        rows.push_back({with("difficulty", v), "invalid type: " + found + ", expected a string", {}});
        rows.push_back({with("selected_topics", v), "invalid type: " + found + ", expected a string", {}});
        // v alone is not a record at all.
        rows.push_back({v, "invalid type: " + found + ", expected struct UserSettings", {}});
    }
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        // Each row goes through both forms: the text form's message must be the value form's plus
        // a line-1 position.
        auto from_text = UserSettings::deserialize(std::string_view(row.text));
        auto from_value = UserSettings::deserialize(json::parse(row.text));
        if (row.error.empty()) {
            ASSERT_TRUE(from_text.ok()) << from_text.error();
            ASSERT_TRUE(from_value.ok()) << from_value.error();
            EXPECT_EQ(*from_text, row.expected);
            EXPECT_EQ(*from_value, row.expected);
        } else {
            ASSERT_FALSE(from_text.ok());
            ASSERT_FALSE(from_value.ok());
            EXPECT_TRUE(from_text.error().starts_with(row.error + " at line 1 column ")) << from_text.error();
            EXPECT_EQ(from_value.error(), row.error);
        }
    }
}

}  // namespace
}  // namespace tallowick
