/*
 * Exercises the state store against a real file. Each test gets its own home folder and a test
 * clock fixed at 1,700,000,000 seconds, so timestamps written by the updaters can be compared
 * exactly. The cases check which texts load and which fall back to defaults, the exact saved
 * layout, that each updater touches only its own fields, the history and counter rules, behaviour
 * on write and serialise failures, and that concurrent updates are not lost. Most tests write
 * state.json directly and read its bytes back with the platform helpers.
 */
#include "platform/test_files.h"
#include "settings/app_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "platform/fs.h"
#include "platform/test_clock.h"
#include "platform/test_home.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;

using platform::read_file;
using platform::write_file;

// A state with every field away from its default, so an updater that touches a field it
// should not shows up.
AppState busy_state() {
    AppState s;
    s.pending_problem = true;
    s.is_signed_in = true;
    s.last_checked = 11;
    s.has_consented = true;
    s.consent_timestamp = 22;
    s.emergency_exit_count = 3;
    s.problem_history = {"two-sum", "add-two-numbers"};
    s.rescheduled_problem = true;
    s.last_problem_completed = 33;
    s.last_scheduler_check = 44;
    s.problem_in_progress = true;
    return s;
}

class AppStateStore : public ::testing::Test {
protected:
    // The write failure hook is global, so it is cleared after every test, including a test that
    // fails before clearing it itself.
    void TearDown() override { platform::set_write_failure_hook(nullptr); }

    fs::path file() const { return home.config_dir() / "state.json"; }

    platform::ScopedTempHome home;
    // These are seconds since the Unix epoch. EachUpdaterChangesOnlyItsFields repeats this value
    // as its now.
    platform::ScopedTestClock clock{1'700'000'000};
};

TEST_F(AppStateStore, NoFileLoadsDefaultsAndCreatesOnlyTheFolder) {
    EXPECT_EQ(load_app_state(), AppState{});
    EXPECT_TRUE(fs::is_directory(home.config_dir()));
    // Loading with no file creates the configuration folder but never writes state.json.
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_EQ(state_file_path(), file());
}

TEST_F(AppStateStore, FaultyFilesLoadAsDefaultsAndStayOnDisk) {
    const std::string required = R"("pending_problem":true,"is_signed_in":true,"has_consented":true)";
    // Each text must be rejected: blank input, an empty object, null, an empty array, trailing
    // text after the object, a missing, negative, fractional or too large emergency_exit_count
    // (4294967296 is one past the largest 32-bit value), a null required key, a key given twice, a
    // null list, a negative timestamp, 0 where a bool belongs, an array of five or of twelve
    // elements, bytes before the opening brace, and an invalid byte in an unknown key.
    const std::string cases[] = {
        "",
        "  \n\t ",
        "{}",
        "null",
        "[]",
        "{" + required + R"(,"emergency_exit_count":1} x)",
        "{" + required + "}",                                  // no emergency_exit_count
        "{" + required + R"(,"emergency_exit_count":-1})",
        "{" + required + R"(,"emergency_exit_count":1.0})",
        "{" + required + R"(,"emergency_exit_count":4294967296})",
        R"({"pending_problem":true,"is_signed_in":null,"has_consented":true,"emergency_exit_count":1})",
        "{" + required + R"(,"has_consented":false,"emergency_exit_count":1})",
        "{" + required + R"(,"emergency_exit_count":1,"problem_history":null})",
        "{" + required + R"(,"emergency_exit_count":1,"last_checked":-1})",
        "{" + required + R"(,"emergency_exit_count":1,"problem_in_progress":0})",
        "[false,true,null,true,100]",
        "[false,true,null,true,100,3,[],false,null,null,false,true]",
        "\xEF\xBB\xBF{" + required + R"(,"emergency_exit_count":1})",
        "{" + required + R"(,"emergency_exit_count":1,"x":"\xFF"})",  // not UTF-8
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        write_file(file(), text);
        EXPECT_EQ(load_app_state(), AppState{});
        // A failed load leaves the file byte for byte as it was.
        EXPECT_EQ(read_file(file()), text);
    }
}

TEST_F(AppStateStore, FilesThatLoad) {
    AppState required_only;
    required_only.pending_problem = true;
    required_only.is_signed_in = false;
    required_only.has_consented = true;
    required_only.emergency_exit_count = 7;

    // This matches the array [false, true, null, true, 100, 3], which fills the first six fields
    // by position and leaves the rest at their defaults.
    AppState six;
    six.is_signed_in = true;
    six.has_consented = true;
    six.consent_timestamp = 100;
    six.emergency_exit_count = 3;

    // Shows that 0 is a stored value, distinct from null or an absent key.
    AppState zero_checked = required_only;
    zero_checked.last_checked = 0;

    const struct {
        std::string text;
        AppState expected;
    } cases[] = {
        {R"({"emergency_exit_count":7,"has_consented":true,"is_signed_in":false,"pending_problem":true})",
         required_only},
        {R"({"pending_problem":true,"is_signed_in":false,"has_consented":true,"emergency_exit_count":7,)"
         R"("last_checked":null,"future_key":{"a":[1,2,null]}})",
         required_only},
        {R"({"pending_problem":true,"is_signed_in":false,"has_consented":true,"emergency_exit_count":7,)"
         R"("last_checked":0})",
         zero_checked},
        {"[false, true, null, true, 100, 3]", six},
        {R"([true,true,11,true,22,3,["two-sum","add-two-numbers"],true,33,44,true])", busy_state()},
        {"\n " + *serialize_app_state(busy_state()) + "\r\n", busy_state()},
    };
    // The cases show that key order does not matter, that null reads like an absent optional, that
    // unknown keys are ignored, and that whitespace around the text is accepted, as around the
    // serialised busy state.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        write_file(file(), c.text);
        EXPECT_EQ(load_app_state(), c.expected);
    }
}

TEST_F(AppStateStore, SaveWritesTheElevenKeysInTheirLayout) {
    ASSERT_TRUE(save_app_state(busy_state()).ok());
    // Keys appear in declaration order with two-space indents, and the text has no final newline.
    EXPECT_EQ(read_file(file()),
              "{\n"
              "  \"pending_problem\": true,\n"
              "  \"is_signed_in\": true,\n"
              "  \"last_checked\": 11,\n"
              "  \"has_consented\": true,\n"
              "  \"consent_timestamp\": 22,\n"
              "  \"emergency_exit_count\": 3,\n"
              "  \"problem_history\": [\n"
              "    \"two-sum\",\n"
              "    \"add-two-numbers\"\n"
              "  ],\n"
              "  \"rescheduled_problem\": true,\n"
              "  \"last_problem_completed\": 33,\n"
              "  \"last_scheduler_check\": 44,\n"
              "  \"problem_in_progress\": true\n"
              "}");
    ASSERT_TRUE(save_app_state(AppState{}).ok());
    // Empty optionals are written as null, and an empty history as [] on one line.
    EXPECT_EQ(read_file(file()),
              "{\n"
              "  \"pending_problem\": false,\n"
              "  \"is_signed_in\": false,\n"
              "  \"last_checked\": null,\n"
              "  \"has_consented\": false,\n"
              "  \"consent_timestamp\": null,\n"
              "  \"emergency_exit_count\": 0,\n"
              "  \"problem_history\": [],\n"
              "  \"rescheduled_problem\": false,\n"
              "  \"last_problem_completed\": null,\n"
              "  \"last_scheduler_check\": null,\n"
              "  \"problem_in_progress\": false\n"
              "}");
}

TEST_F(AppStateStore, UnknownKeysAreDroppedAtTheNextSave) {
    write_file(file(),
               R"({"pending_problem":false,"is_signed_in":false,"has_consented":true,"emergency_exit_count":2,"x":1})");
    // The updater rebuilds the file from the loaded struct, so the unknown key is lost while known
    // values such as the count of 2 survive.
    ASSERT_TRUE(set_pending_problem(true).ok());
    EXPECT_EQ(read_file(file()).find("\"x\""), std::string::npos);
    EXPECT_EQ(load_app_state().emergency_exit_count, 2u);
}

TEST_F(AppStateStore, EachUpdaterChangesOnlyItsFields) {
    // This equals the fixture clock, which no case advances.
    const std::uint64_t now = 1'700'000'000;
    // Each change lists only the fields its updater should alter on top of busy_state.
    // set_consent(true) and set_signed_in(true) leave their flags alone because busy_state already
    // has them true.
    const struct {
        const char* name;
        std::function<Status()> run;
        std::function<void(AppState&)> change;
    } cases[] = {
        {"set_consent(true)", [] { return set_consent(true); },
         [&](AppState& s) { s.consent_timestamp = now; }},
        {"set_consent(false)", [] { return set_consent(false); },
         [](AppState& s) {
             s.has_consented = false;
             s.consent_timestamp.reset();
         }},
        {"set_signed_in(false)", [] { return set_signed_in(false); },
         [&](AppState& s) {
             s.is_signed_in = false;
             s.last_checked = now;
         }},
        {"set_signed_in(true)", [] { return set_signed_in(true); }, [&](AppState& s) { s.last_checked = now; }},
        {"increment_emergency_exit_count",
         [] {
             auto r = increment_emergency_exit_count();
             // Drops the returned count so that the case fits the Status-returning table.
             return r ? Status() : Status(err(r.error()));
         },
         [](AppState& s) { s.emergency_exit_count = 4; }},
        {"set_pending_problem(false)", [] { return set_pending_problem(false); },
         [](AppState& s) { s.pending_problem = false; }},
        {"add_problem_to_history", [] { return add_problem_to_history("lru-cache"); },
         [](AppState& s) { s.problem_history.push_back("lru-cache"); }},
        {"mark_scheduler_check", [] { return mark_scheduler_check(); },
         [&](AppState& s) { s.last_scheduler_check = now; }},
        {"set_problem_in_progress(false)", [] { return set_problem_in_progress(false); },
         [](AppState& s) { s.problem_in_progress = false; }},
        {"set_rescheduled_problem(false)", [] { return set_rescheduled_problem(false); },
         [](AppState& s) { s.rescheduled_problem = false; }},
        {"mark_problem_completed", [] { return mark_problem_completed(); },
         [&](AppState& s) {  // pending_problem stays as it was
             s.last_problem_completed = now;
             s.problem_in_progress = false;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts again from busy_state on disk, so earlier cases cannot leak into later
        // ones.
        ASSERT_TRUE(save_app_state(busy_state()).ok());
        AppState expected = busy_state();
        c.change(expected);
        ASSERT_TRUE(c.run().ok());
        EXPECT_EQ(load_app_state(), expected);
    }
}

TEST_F(AppStateStore, UpdatersStartFromTheDefaultsWhenThereIsNoFile) {
    // With no file, the change lands on a default state.
    ASSERT_TRUE(set_problem_in_progress(true).ok());
    AppState expected;
    expected.problem_in_progress = true;
    EXPECT_EQ(load_app_state(), expected);

    // A faulty file is replaced by the defaults plus the change.
    write_file(file(), "{garbage");
    ASSERT_TRUE(set_rescheduled_problem(true).ok());
    expected = AppState{};
    expected.rescheduled_problem = true;
    EXPECT_EQ(load_app_state(), expected);
}

TEST_F(AppStateStore, ConsentTimestamps) {
    ASSERT_TRUE(set_consent(false).ok());
    EXPECT_FALSE(load_app_state().consent_timestamp.has_value());
    ASSERT_TRUE(set_consent(true).ok());
    // The second consent is stamped 90 seconds later, showing the timestamp is refreshed rather
    // than kept: 1,700,000,000 + 90 = 1,700,000,090.
    clock->advance(90);
    ASSERT_TRUE(set_consent(true).ok());
    EXPECT_EQ(load_app_state().consent_timestamp, std::optional<std::uint64_t>(1'700'000'090));
    ASSERT_TRUE(set_consent(false).ok());
    EXPECT_FALSE(load_app_state().consent_timestamp.has_value());
    EXPECT_FALSE(load_app_state().has_consented);
}

TEST_F(AppStateStore, HistoryRule) {
    using V = std::vector<std::string>;
    // Each case saves the before list, records the id once and compares the result. In the third
    // case both "a" entries are removed before one is appended, so {a, b, a} becomes {b, a}.
    const struct {
        const char* name;
        V before;
        std::string id;
        V after;
    } cases[] = {
        {"appends", {"a", "b"}, "c", {"a", "b", "c"}},
        {"moves an id already there to the end", {"a", "b", "c"}, "a", {"b", "c", "a"}},
        {"removes every equal entry", {"a", "b", "a"}, "a", {"b", "a"}},
        {"compares case-sensitively", {"Two-Sum"}, "two-sum", {"Two-Sum", "two-sum"}},
        {"records the empty id", {"a"}, "", {"a", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppState s;
        s.problem_history = c.before;
        ASSERT_TRUE(save_app_state(s).ok());
        ASSERT_TRUE(add_problem_to_history(c.id).ok());
        EXPECT_EQ(load_app_state().problem_history, c.after);
    }
}

TEST_F(AppStateStore, HistoryKeepsTheNewestThirty) {
    // Adds p0 through p30, which is thirty-one ids, so the trim drops p0 and leaves p1 at the
    // front.
    for (int i = 0; i < 31; ++i) ASSERT_TRUE(add_problem_to_history("p" + std::to_string(i)).ok());
    auto h = load_app_state().problem_history;
    ASSERT_EQ(h.size(), 30u);
    EXPECT_EQ(h.front(), "p1");
    EXPECT_EQ(h.back(), "p30");
    // Re-recording an id inside a full list keeps thirty and moves it.
    ASSERT_TRUE(add_problem_to_history("p5").ok());
    h = load_app_state().problem_history;
    ASSERT_EQ(h.size(), 30u);
    EXPECT_EQ(h.front(), "p1");
    // p5 was already present, so it moves to the end rather than growing the list, and p1 stays
    // the oldest.
    EXPECT_EQ(h.back(), "p5");
}

TEST_F(AppStateStore, EmergencyExitCountWrapsAfterTheLargestValue) {
    AppState s;
    // This is two below 2^32. The first increment reaches 4294967295, the largest value, and the
    // second wraps to 0, which is also the value stored.
    s.emergency_exit_count = 4294967294u;
    ASSERT_TRUE(save_app_state(s).ok());
    auto first = increment_emergency_exit_count();
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(*first, 4294967295u);
    auto second = increment_emergency_exit_count();
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(*second, 0u);
    EXPECT_EQ(load_app_state().emergency_exit_count, 0u);
}

TEST_F(AppStateStore, FailedWriteLeavesThePreviousFileAndIsNotRetried) {
    ASSERT_TRUE(save_app_state(busy_state()).ok());
    const std::string before = read_file(file());
    int calls = 0;
    // Every write attempt fails with the given message and is counted.
    platform::set_write_failure_hook([&](const fs::path&) {
        ++calls;
        return std::string("No space left on device");
    });

    EXPECT_EQ(set_pending_problem(false).error(), "Failed to write state file: No space left on device");
    EXPECT_EQ(save_app_state(AppState{}).error(), "Failed to write state file: No space left on device");
    auto count = increment_emergency_exit_count();
    ASSERT_FALSE(count.ok());
    EXPECT_EQ(count.error(), "Failed to write state file: No space left on device");
    // Three failing calls give three attempts, so each write is tried once.
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(read_file(file()), before);
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(home.config_dir()), fs::directory_iterator()), 1);

    // With the hook cleared, the next updater starts from the file the failures left, which is
    // busy_state, and changes one field.
    platform::set_write_failure_hook(nullptr);
    ASSERT_TRUE(set_problem_in_progress(false).ok());
    AppState expected = busy_state();
    expected.problem_in_progress = false;
    EXPECT_EQ(load_app_state(), expected);
}

TEST_F(AppStateStore, TextThatCannotBeSerialisedIsNotWritten) {
    ASSERT_TRUE(save_app_state(busy_state()).ok());
    const std::string before = read_file(file());
    // The serialiser rejects the byte before any write, and its message reports the byte's index
    // and value.
    EXPECT_EQ(add_problem_to_history("\xFF").error(), "Failed to serialize state: invalid UTF-8 byte at index 0: 0xFF");
    EXPECT_EQ(read_file(file()), before);
}

TEST_F(AppStateStore, FolderRemovedWhileRunningIsCreatedAgain) {
    ASSERT_TRUE(set_pending_problem(true).ok());
    fs::remove_all(home.config_dir());
    // Loading recreates the removed folder and, finding no file, returns the defaults.
    EXPECT_EQ(load_app_state(), AppState{});
    EXPECT_TRUE(fs::is_directory(home.config_dir()));
    ASSERT_TRUE(set_pending_problem(true).ok());
    EXPECT_TRUE(load_app_state().pending_problem);
}

TEST_F(AppStateStore, ConcurrentUpdatesAreNotLost) {
    constexpr int kThreads = 4, kEach = 10;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    // Four threads each make ten increments and ten history adds. The store lock keeps each
    // load-change-save whole, so no update overwrites another.
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                if (!increment_emergency_exit_count().ok()) ++failures;
                if (!add_problem_to_history("t" + std::to_string(t)).ok()) ++failures;
                // Readers never see a partly written file.
                if (load_app_state().emergency_exit_count == 0 && i > 0) ++failures;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    const AppState s = load_app_state();
    // 4 × 10 = 40 increments, none lost.
    EXPECT_EQ(s.emergency_exit_count, static_cast<std::uint32_t>(kThreads * kEach));
    // Repeated ids collapse to one entry each, leaving t0 to t3.
    EXPECT_EQ(s.problem_history.size(), static_cast<std::size_t>(kThreads));
}

}  // namespace
}  // namespace tallowick
