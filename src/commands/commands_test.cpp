// The 23 commands through invoke_handler over the headless shell, with a temporary HOME.
#include "platform/test_files.h"
#include "commands/commands.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/background_tasks.h"
#include "app/core_fixture.h"
#include "app/timing.h"
#include "forced_session/console.h"
#include "forced_session/forced_session.h"
#include "platform/fs.h"
#include "platform/test_clock.h"
#include "platform/test_home.h"
#include "platform/url.h"
#include "session_storage/session_data.h"
#include "session_storage/session_storage.h"
#include "settings/app_state.h"
#include "shell/headless/headless_shell.h"

namespace tallowick::commands {
namespace {

using namespace std::chrono_literals;
using shell::Json;
using shell::headless::HeadlessShell;
namespace fs = std::filesystem;

// Compact JSON compared as text, so the key order and spacing of get_settings' answer must match
// exactly.
constexpr const char* kDefaults =
    R"({"start_hour":9,"end_hour":22,"problems_per_day":4,"enabled":true,"difficulty":"all","selected_topics":[]})";

using platform::read_file;
using platform::write_file;

// The label must be "main", because call invokes every command from the window labelled "main".
shell::WindowOptions main_window() {
    shell::WindowOptions o;
    o.label = "main";
    o.title = "Tallowick";
    return o;
}

// The program's shared states registered as run() does, invoke_handler installed, the loop
// running with the main window (or none).
class Commands : public ::testing::Test {
protected:
    void SetUp() override { start({main_window()}); }
    // The write-failure hook is cleared first, so a hook from one test cannot make the next test's
    // saves fail; then the loop stops.
    void TearDown() override {
        platform::set_write_failure_hook(nullptr);
        if (app) app->stop();
    }

    // The states are managed before the loop starts, matching the Scheduler's own error text; the
    // handler is installed before start so the first call finds it.
    void start(std::vector<shell::WindowOptions> windows) {
        app = HeadlessShell::create();
        // load_settings reads under the temporary HOME, so each test starts from the defaults.
        scheduler = std::make_shared<runtime::RwLock<Scheduler>>(load_settings());
        app->manage(scheduler);
        app->manage(std::make_shared<LeetcodeWindowTracker>());
        app->manage(std::make_shared<ForcedSession>());
        Timing quick;  // the watcher threads of opened windows come and go fast
        quick.problem_scripts_first = quick.signin_script_first = quick.focus_period = 20ms;
        quick.problem_scripts_period = quick.signin_script_period = 20ms;
        quick.respawn_delay = 20ms;
        quick.startup_wait = 500ms;
        app->manage(std::make_shared<Timing>(quick));
        app->set_command_handler(invoke_handler);
        app->start(std::move(windows));
    }

    // The answer text, or the error text prefixed with "error: ".
    std::string call(const std::string& name, Json args = Json::object()) {
        // Unknown names come back as "Command … not found" errors from the shell itself, not from
        // the table.
        auto r = app->invoke("main", name, std::move(args));
        return r ? *r : "error: " + r.error();
    }

    // A call made now, answered later.
    std::future<std::string> call_async(std::string name, Json args = Json::object()) {
        // The lambda copies name and args because the thread may outlive the caller's arguments; a
        // std::async future's destructor waits, so dropping one blocks until the call answers.
        return std::async(std::launch::async, [this, name, args] { return call(name, args); });
    }

    fs::path session_dir() const { return home.data_dir() / "leetcode_session"; }
    fs::path settings_file() const { return home.config_dir() / "settings.json"; }

    // Members are destroyed in reverse order: the shell goes first, then the clock, then the
    // temporary HOME.
    platform::ScopedTempHome home;
    // The fixed clock is why stamped fields such as consent_timestamp and last_scheduler_check
    // read 1700000000.
    platform::ScopedTestClock clock{1'700'000'000};
    std::shared_ptr<HeadlessShell> app;
    std::shared_ptr<runtime::RwLock<Scheduler>> scheduler;
};

// These rebuild dispatch's argument-error texts with the "error: " prefix that call adds.
std::string invalid(const std::string& key, const std::string& command, const std::string& cause) {
    return "error: invalid args `" + key + "` for command `" + command + "`: " + cause;
}
std::string missing(const std::string& key, const std::string& command) {
    return invalid(key, command, "command " + command + " missing required key " + key);
}

// The size check and the set check together rule out duplicates: a repeated name would leave the
// set smaller than 23.
TEST(CommandTableRows, HoldsTheTwentyThreeCommandsOnce) {
    const std::set<std::string> expected = {
        "get_settings", "update_settings", "get_scheduler_status", "trigger_popup", "open_leetcode_login_window",
        "hide_to_tray", "hide_main_window", "disable_always_on_top", "exit_fullscreen", "get_auth_status",
        "get_consent_status", "set_user_consent", "record_problem_shown", "get_shown_problems",
        "get_missed_problem_count", "dismiss_all_missed_problems", "catch_up_missed_problem", "emergency_exit",
        "store_encrypted_session", "retrieve_encrypted_session", "delete_encrypted_session",
        "clear_all_encrypted_sessions", "open_leetcode_window"};
    std::set<std::string> names;
    for (const auto& c : command_table()) names.emplace(c.name);
    EXPECT_EQ(command_table().size(), 23u);
    EXPECT_EQ(names, expected);
}

// Every command through the bridge: good arguments, a missing key, a wrong type, an extra key,
// the answer compared whole. The rows run in order on one fresh HOME, so later rows see what
// earlier ones stored.
TEST_F(Commands, EveryCommandAnswersExactly) {
    // The unknown key shows that update_settings ignores fields that UserSettings lacks.
    const Json settings_off = {{"start_hour", 8},       {"end_hour", 20},      {"problems_per_day", 2},
                               {"enabled", false},      {"difficulty", "hard"}, {"selected_topics", {"Graph"}},
                               {"unknown", "ignored"}};
    // These three variants give a missing required field, a missing field that has a default
    // (topics becomes []), and a wrong type.
    Json no_start = settings_off;
    no_start.erase("start_hour");
    Json no_topics = settings_off;
    no_topics.erase("selected_topics");
    Json bad_enabled = settings_off;
    bad_enabled["enabled"] = 1;

    struct Row {
        std::string name;
        Json args;
        std::string answer;
    };
    // Rows share one HOME and run in order, so moving a row changes what later rows must answer.
    const std::vector<Row> rows = {
        // names: exact, whole, case-sensitive
        {"Get_settings", Json::object(), "error: Command Get_settings not found"},
        {"get_settings ", Json::object(), "error: Command get_settings  not found"},
        {"get_setting", Json::object(), "error: Command get_setting not found"},
        // commands without JSON arguments do not look at them
        {"get_settings", Json::object(), kDefaults},
        {"get_settings", {{"settings", 1}}, kDefaults},
        {"get_settings", Json::array({1}), kDefaults},
        {"get_auth_status", Json::object(), R"({"is_signed_in":false,"last_checked":null})"},
        {"get_auth_status", {{"x", true}}, R"({"is_signed_in":false,"last_checked":null})"},
        {"get_consent_status", Json::object(), R"({"has_consented":false,"consent_timestamp":null})"},
        {"get_shown_problems", Json::object(), "[]"},
        // set_user_consent: a JSON boolean only
        {"set_user_consent", Json::object(), missing("consented", "set_user_consent")},
        {"set_user_consent", {{"Consented", true}}, missing("consented", "set_user_consent")},
        {"set_user_consent", {{"consented", "true"}},
         invalid("consented", "set_user_consent", "invalid type: string \"true\", expected a boolean")},
        {"set_user_consent", {{"consented", 1}},
         invalid("consented", "set_user_consent", "invalid type: integer `1`, expected a boolean")},
        {"set_user_consent", {{"consented", nullptr}},
         invalid("consented", "set_user_consent", "invalid type: null, expected a boolean")},
        {"get_consent_status", Json::object(), R"({"has_consented":false,"consent_timestamp":null})"},
        {"set_user_consent", {{"consented", true}, {"extra", 1}}, "null"},
        {"get_consent_status", Json::object(), R"({"has_consented":true,"consent_timestamp":1700000000})"},
        // record_problem_shown: "problemId", a JSON string
        {"record_problem_shown", {{"problem_id", "two-sum"}}, missing("problemId", "record_problem_shown")},
        {"record_problem_shown", {{"problemId", 7}},
         invalid("problemId", "record_problem_shown", "invalid type: integer `7`, expected a string")},
        {"record_problem_shown", {{"problemId", "two-sum"}, {"x", 1}}, "null"},
        {"record_problem_shown", {{"problemId", "héllo-wörld"}}, "null"},
        {"record_problem_shown", {{"problemId", "two-sum"}}, "null"},
        {"get_shown_problems", Json::object(), R"(["héllo-wörld","two-sum"])"},
        // update_settings: the value form of UserSettings
        {"update_settings", Json::object(), missing("settings", "update_settings")},
        {"update_settings", {{"settings", "x"}},
         invalid("settings", "update_settings", "invalid type: string \"x\", expected struct UserSettings")},
        {"update_settings", {{"settings", no_start}},
         invalid("settings", "update_settings", "missing field `start_hour`")},
        {"update_settings", {{"settings", bad_enabled}},
         invalid("settings", "update_settings", "invalid type: integer `1`, expected a boolean")},
        {"get_settings", Json::object(), kDefaults},
        {"update_settings", {{"settings", settings_off}, {"extra", 1}}, "null"},
        {"get_settings", Json::object(),
         R"({"start_hour":8,"end_hour":20,"problems_per_day":2,"enabled":false,"difficulty":"hard","selected_topics":["Graph"]})"},
        {"update_settings", {{"settings", no_topics}}, "null"},
        {"get_settings", Json::object(),
         R"({"start_hour":8,"end_hour":20,"problems_per_day":2,"enabled":false,"difficulty":"hard","selected_topics":[]})"},
        {"get_scheduler_status", {{"x", 1}}, R"({"remaining_count":0,"scheduled_times":[],"enabled":false})"},
        // missed problems (nothing was ever checked: none missed)
        {"get_missed_problem_count", Json::object(), "0"},
        {"dismiss_all_missed_problems", Json::object(), "null"},
        {"catch_up_missed_problem", Json::object(), "null"},
        {"trigger_popup", {{"x", 1}}, "null"},
        // windows and the end of a session
        {"hide_to_tray", Json::object(), "null"},
        {"hide_main_window", Json::object(), "null"},
        {"disable_always_on_top", Json::object(), "null"},
        {"exit_fullscreen", Json::object(), "null"},
        {"emergency_exit", Json::object(), "1"},
        {"emergency_exit", {{"x", 1}}, "2"},
        {"open_leetcode_window", Json::object(), missing("url", "open_leetcode_window")},
        {"open_leetcode_window", {{"url", Json::array()}},
         invalid("url", "open_leetcode_window", "invalid type: sequence, expected a string")},
        {"open_leetcode_window", {{"url", "https://leetcode.com/problems/two-sum/"}, {"x", 1}}, "null"},
        {"open_leetcode_login_window", {{"url", 1}}, "null"},
        // session files
        {"store_encrypted_session", {{"cookies", "a=b"}}, missing("sessionId", "store_encrypted_session")},
        {"store_encrypted_session", {{"sessionId", "s1"}}, missing("cookies", "store_encrypted_session")},
        {"store_encrypted_session", {{"sessionId", 1}, {"cookies", 2}},
         invalid("sessionId", "store_encrypted_session", "invalid type: integer `1`, expected a string")},
        {"store_encrypted_session", {{"sessionId", "s1"}, {"cookies", false}},
         invalid("cookies", "store_encrypted_session", "invalid type: boolean `false`, expected a string")},
        {"store_encrypted_session", {{"sessionId", "s1"}, {"cookies", "a=b; c=\"d\""}, {"x", 0}}, "null"},
        {"retrieve_encrypted_session", Json::object(), missing("sessionId", "retrieve_encrypted_session")},
        {"retrieve_encrypted_session", {{"sessionId", "s1"}, {"x", 0}}, R"("a=b; c=\"d\"")"},
        {"retrieve_encrypted_session", {{"sessionId", "s2"}}, "null"},
        {"delete_encrypted_session", {{"sessionId", 1.5}},
         invalid("sessionId", "delete_encrypted_session", "invalid type: floating point `1.5`, expected a string")},
        {"delete_encrypted_session", {{"sessionId", "s1"}}, "null"},
        {"retrieve_encrypted_session", {{"sessionId", "s1"}}, "null"},
        {"store_encrypted_session", {{"sessionId", "s3"}, {"cookies", "x"}}, "null"},
        {"clear_all_encrypted_sessions", {{"x", 0}}, "null"},
        {"retrieve_encrypted_session", {{"sessionId", "s3"}}, "null"},
    };
    // The shell invokes each row separately; the loop goes on after a mismatch so every differing
    // answer is reported.
    for (const auto& row : rows) {
        EXPECT_EQ(call(row.name, row.args), row.answer) << row.name << ' ' << row.args.dump();
    }
}

// ---- settings and schedule

TEST_F(Commands, GetSettingsWritesTheDefaultsWhenThereIsNoFile) {
    // The file written at start-up is removed, so get_settings must both answer and recreate it.
    fs::remove(settings_file());
    EXPECT_EQ(call("get_settings"), kDefaults);
    EXPECT_TRUE(fs::exists(settings_file()));
}

TEST_F(Commands, UpdateSettingsRedrawsTodaysListFromTheNewSettings) {
    // With UTC the local hours equal the UTC hours, so the slots drawn depend only on the
    // settings.
    platform::ScopedTimeZone tz("UTC0");
    // 06:00 lies before the 10 to 14 window, so all slots of the new list are still ahead and
    // untriggered.
    clock->set(platform::unix_from_local(2026, 12, 15, 6, 0));
    Json s = {{"start_hour", 10}, {"end_hour", 14}, {"problems_per_day", 3}, {"enabled", true},
              {"difficulty", "easy"}, {"selected_topics", Json::array()}};
    ASSERT_EQ(call("update_settings", {{"settings", s}}), "null");
    {
        auto guard = scheduler->read();
        EXPECT_EQ(guard->settings.start_hour, 10u);
        EXPECT_EQ(guard->settings.difficulty, "easy");
        // Three slots, the same as problems_per_day.
        EXPECT_EQ(guard->schedule.size(), 3u);
        for (const auto& slot : guard->schedule) EXPECT_FALSE(slot.triggered);
    }
    auto status = Json::parse(call("get_scheduler_status"));
    EXPECT_EQ(status["remaining_count"], 3);
    EXPECT_EQ(status["scheduled_times"].size(), 3u);
    EXPECT_EQ(status["enabled"], true);

    // An end hour not after the start: saved, and an empty list.
    s["start_hour"] = 22;
    // An end of 9 with a start of 22 gives the range error on stderr, but the settings are still
    // saved and the list is empty.
    s["end_hour"] = 9;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(call("update_settings", {{"settings", s}}), "null");
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("Invalid time range: start must be before end\n"),
              std::string::npos);
    EXPECT_EQ(call("get_scheduler_status"), R"({"remaining_count":0,"scheduled_times":[],"enabled":true})");
    EXPECT_EQ(Json::parse(call("get_settings"))["start_hour"], 22);
}

// The page's message is parsed text, so the arguments hold what nlohmann makes of each number.
TEST_F(Commands, UpdateSettingsRefusesNumbersWithAMinusSign) {
    // An empty cause means the value is accepted and saved.
    const struct {
        std::string value;
        std::string cause;  // empty: saved
    } cases[] = {
        {"-0", "invalid value: integer `-0`, expected u32"},
        {"-0.0", "invalid type: floating point `-0.0`, expected u32"},
        {"0", ""},
        {"-1", "invalid value: integer `-1`, expected u32"},
    };
    for (const std::string key : {"start_hour", "end_hour", "problems_per_day"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(key + " " + c.value);
            // Resetting to the defaults first makes `before` the default file for every case.
            ASSERT_EQ(call("update_settings", {{"settings", Json::parse(kDefaults)}}), "null");
            const std::string before = read_file(settings_file());
            std::string text = kDefaults;
            const std::string at = "\"" + key + "\":";
            const auto from = text.find(at) + at.size();
            // The value after `"key":` is replaced up to the next comma, so "start_hour":9 becomes
            // "start_hour":-1.
            text.replace(from, text.find(',', from) - from, c.value);
            // The whole text is parsed, so each number has whatever JSON type the parser gives it,
            // as a page's message would.
            const std::string answer = call("update_settings", Json::parse(R"({"settings":)" + text + "}"));
            if (c.cause.empty()) {
                EXPECT_EQ(answer, "null");
                EXPECT_EQ(Json::parse(call("get_settings"))[key], 0);
                // Only problems_per_day reaches 0 in the Scheduler's copy; the other keys leave it
                // at the default 4.
                EXPECT_EQ(scheduler->read()->settings.problems_per_day, key == "problems_per_day" ? 0u : 4u);
            } else {
                EXPECT_EQ(answer, invalid("settings", "update_settings", c.cause));
                // A refused value leaves both the file and the stored settings untouched.
                EXPECT_EQ(read_file(settings_file()), before);
                EXPECT_EQ(call("get_settings"), kDefaults);
            }
        }
    }
}

TEST_F(Commands, UpdateSettingsThatCannotBeSavedChangesNothing) {
    {
        auto guard = scheduler->write();
        // One slot done and one pending, so a failed save can be seen leaving the list as it was.
        guard->schedule = {{9, 41, true}, {13, 7, false}};
    }
    const std::string before = read_file(settings_file());
    // An empty string lets the write proceed; only settings.json fails.
    platform::set_write_failure_hook([](const fs::path& p) {
        return p.filename() == "settings.json" ? std::string("Permission denied") : std::string();
    });
    Json s = Json::parse(kDefaults);
    s["enabled"] = false;
    EXPECT_EQ(call("update_settings", {{"settings", s}}), "error: Failed to write settings file: Permission denied");
    EXPECT_EQ(read_file(settings_file()), before);
    // remaining_count is still 1 and enabled is still true: the refused settings reached neither
    // the file nor the Scheduler.
    EXPECT_EQ(call("get_scheduler_status"), R"j({"remaining_count":1,"scheduled_times":["09:41 (done)","13:07 "],"enabled":true})j");
}

TEST_F(Commands, SchedulerStatusListsEverySlotWithItsMark) {
    {
        auto guard = scheduler->write();
        guard->schedule = {{9, 41, true}, {13, 7, false}, {18, 30, false}};
    }
    // Only untriggered slots count, so 3 slots with 1 done give 2; a pending slot ends in a space
    // where a done one has "(done)".
    EXPECT_EQ(call("get_scheduler_status"),
              R"j({"remaining_count":2,"scheduled_times":["09:41 (done)","13:07 ","18:30 "],"enabled":true})j");
}

// Overlapping calls: the save is made under the Scheduler's write lock too, so "settings.json"
// and the Scheduler's copy always end with the settings of the same call.
TEST_F(Commands, UpdateSettingsSavesOnlyOnceItHoldsTheSchedulerLock) {
    const std::string before = read_file(settings_file());
    // The guard is held through a unique_ptr so the test can release it at a chosen point with
    // reset.
    auto writer = std::make_unique<runtime::RwLock<Scheduler>::WriteGuard>(scheduler->write());
    std::vector<std::future<std::string>> calls;
    for (std::uint32_t i = 1; i <= 3; ++i) {
        Json s = Json::parse(kDefaults);
        s["problems_per_day"] = i;
        s["enabled"] = false;  // nothing drawn: no console lines
        calls.push_back(call_async("update_settings", {{"settings", s}}));
    }
    // 50 ms without an answer shows that the first call is blocked on the held lock.
    EXPECT_EQ(calls[0].wait_for(50ms), std::future_status::timeout);
    // Nothing was saved while the lock was held, so the saves wait for the lock too.
    EXPECT_EQ(read_file(settings_file()), before);
    writer.reset();
    // All three calls succeed. Whichever finishes last decides the stored value, which is why the
    // check below compares the two copies rather than a fixed number.
    for (auto& c : calls) EXPECT_EQ(c.get(), "null");
    const auto stored = Json::parse(call("get_settings"))["problems_per_day"].get<std::uint32_t>();
    EXPECT_EQ(stored, scheduler->read()->settings.problems_per_day);
}

// ---- what users feel of the locks

TEST_F(Commands, SchedulerCommandsWaitForAWriterWhileTriggerPopupRunsAtOnce) {
    platform::ScopedTimeZone tz("UTC0");
    {
        auto guard = scheduler->write();  // today's list, so that no call draws a new one
        guard->schedule = {{9, 41, true}};
        // A list dated the clock's day, so no call redraws it.
        guard->last_generated_date = platform::LocalDate{2023, 11, 14};
    }
    auto writer = std::make_unique<runtime::RwLock<Scheduler>::WriteGuard>(scheduler->write());  // as the start-up check holds it
    auto status = call_async("get_scheduler_status");
    auto count = call_async("get_missed_problem_count");
    // trigger_popup answers while the write guard is still held, so it does not wait on that lock.
    EXPECT_EQ(call("trigger_popup"), "null");
    EXPECT_EQ(app->emitted_names().back(), "show-problem");
    // Two calls answer in the order they finish: get_settings passes the waiting ones.
    EXPECT_EQ(call("get_settings"), kDefaults);
    EXPECT_EQ(status.wait_for(50ms), std::future_status::timeout);
    // A 0 ms wait only polls; the count call is still queued behind the writer.
    EXPECT_EQ(count.wait_for(0ms), std::future_status::timeout);
    writer.reset();
    // The only slot is done, so remaining_count is 0.
    EXPECT_EQ(status.get(), R"j({"remaining_count":0,"scheduled_times":["09:41 (done)"],"enabled":true})j");
    EXPECT_EQ(count.get(), "0");
}

// The start-up check holds the write lock through its wait, as the set-up step hands it over.
TEST_F(Commands, StatusWaitsForTheStartUpCheckWhileTriggerPopupRunsAtOnce) {
    // The guard goes to the check in a shared_ptr and is released only when the check ends.
    auto held = std::make_shared<runtime::RwLock<Scheduler>::WriteGuard>(scheduler->write());
    runtime::spawn([app = std::shared_ptr<shell::Shell>(app), scheduler = scheduler, held = std::move(held)]() mutable {
        startup_missed_check_task(app, scheduler, std::move(held));
    });
    auto status = call_async("get_scheduler_status");
    EXPECT_EQ(call("trigger_popup"), "null");
    // trigger_popup marked a problem in progress before the check finished.
    EXPECT_TRUE(load_app_state().problem_in_progress);
    EXPECT_EQ(status.wait_for(0ms), std::future_status::timeout);
    const auto answer = Json::parse(status.get());
    // The status answered only after the check ran and cleared the mark.
    EXPECT_FALSE(load_app_state().problem_in_progress);  // the check ran to its end first
    // Whatever the check did to the list, the count must agree with the slots listed.
    EXPECT_EQ(answer["remaining_count"], answer["scheduled_times"].size());
}

// ---- missed problems

TEST_F(Commands, DismissClearsTheHoldAndSaysSo) {
    ASSERT_TRUE(set_problem_in_progress(true));
    ASSERT_TRUE(set_rescheduled_problem(true));
    // Both flags are set, yet the count is 1.
    EXPECT_EQ(call("get_missed_problem_count"), "1");  // a rescheduled problem counts as one
    std::vector<std::pair<ConsoleStream, std::string>> lines;
    std::mutex lines_m;
    // The sink is called on the command's task thread, so appends are locked.
    set_console_sink([&](ConsoleStream stream, const std::string& line) {
        std::lock_guard g(lines_m);
        lines.emplace_back(stream, line);
    });
    EXPECT_EQ(call("dismiss_all_missed_problems"), "null");
    // The sink is removed before the lines are read, so no later output lands in the vector.
    set_console_sink(nullptr);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), std::make_pair(ConsoleStream::Out, std::string("[Scheduler] All missed problems dismissed")));
    AppState s = load_app_state();
    EXPECT_FALSE(s.problem_in_progress);
    EXPECT_FALSE(s.rescheduled_problem);
    // Dismissing also stamps the check time with the test clock.
    EXPECT_EQ(s.last_scheduler_check, std::optional<std::uint64_t>(1'700'000'000));
    EXPECT_EQ(call("get_missed_problem_count"), "0");
}

TEST_F(Commands, CatchUpStartsOneForcedSession) {
    ASSERT_TRUE(set_rescheduled_problem(true));
    // A single call sets a pending problem, takes the rescheduled flag and shows the main window.
    EXPECT_EQ(call("catch_up_missed_problem"), "null");
    AppState s = load_app_state();
    EXPECT_TRUE(s.pending_problem);
    EXPECT_TRUE(s.problem_in_progress);
    EXPECT_FALSE(s.rescheduled_problem);
    EXPECT_EQ(s.last_scheduler_check, std::optional<std::uint64_t>(1'700'000'000));
    // Exactly one event, so one session was started.
    EXPECT_EQ(app->emitted_names(), std::vector<std::string>{"show-problem"});
    EXPECT_TRUE(app->window("main")->visible);
}

// ---- consent and history

TEST_F(Commands, StateWritersAnswerTheSaveErrorAndReadersGoOn) {
    // "a" is stored before the hook, so the readers have something to answer.
    ASSERT_EQ(call("record_problem_shown", {{"problemId", "a"}}), "null");
    // Only state.json fails, and settings saves are unaffected.
    platform::set_write_failure_hook([](const fs::path& p) {
        return p.filename() == "state.json" ? std::string("No space left on device") : std::string();
    });
    EXPECT_EQ(call("set_user_consent", {{"consented", true}}),
              "error: Failed to write state file: No space left on device");
    EXPECT_EQ(call("record_problem_shown", {{"problemId", "b"}}),
              "error: Failed to write state file: No space left on device");
    EXPECT_EQ(call("get_consent_status"), R"({"has_consented":false,"consent_timestamp":null})");
    EXPECT_EQ(call("get_shown_problems"), R"(["a"])");
    // 0 here: the failed save left the stored count at 0, which the answer shows.
    EXPECT_EQ(call("emergency_exit"), "0");  // the count could not be saved
}

TEST_F(Commands, HistoryIsAnsweredExactlyAsStored) {
    AppState s;
    // A duplicate entry stays, and order is kept as stored.
    s.problem_history = {"a", "b", "a"};
    s.is_signed_in = true;
    s.last_checked = 42;
    ASSERT_TRUE(save_app_state(s));
    EXPECT_EQ(call("get_shown_problems"), R"(["a","b","a"])");
    EXPECT_EQ(call("get_auth_status"), R"({"is_signed_in":true,"last_checked":42})");
    // Withdrawing consent also clears the stored timestamp.
    ASSERT_EQ(call("set_user_consent", {{"consented", false}}), "null");
    EXPECT_EQ(call("get_consent_status"), R"({"has_consented":false,"consent_timestamp":null})");
}

// ---- windows

TEST_F(Commands, HideMainWindowLeavesFullScreenFirstAndOnlyTheHideCanFail) {
    ASSERT_TRUE(app->get_window("main")->set_fullscreen(true));
    app->sync();
    EXPECT_EQ(call("hide_main_window"), "null");
    auto w = app->window("main");
    EXPECT_FALSE(w->visible);
    EXPECT_FALSE(w->fullscreen);
    // The last two requests show that full screen was left before the hide.
    ASSERT_GE(w->requests.size(), 2u);
    EXPECT_EQ(w->requests[w->requests.size() - 2], "set_fullscreen(false)");
    EXPECT_EQ(w->requests.back(), "hide");

    // A refused full-screen change is ignored, and the hide still succeeds.
    app->set_failure_hook([](const std::string& request, const std::string&, const std::string&)
                              -> std::optional<std::string> {
        if (request == "set_fullscreen") return "full screen refused";
        return std::nullopt;
    });
    ASSERT_TRUE(app->get_window("main")->show());
    EXPECT_EQ(call("hide_main_window"), "null");
    EXPECT_FALSE(app->window("main")->visible);

    // Each of these three commands depends on one of the failing requests and answers the hook's
    // text.
    app->set_failure_hook([](const std::string& request, const std::string&, const std::string&)
                              -> std::optional<std::string> {
        if (request == "hide" || request == "set_always_on_top") return "window is busy";
        return std::nullopt;
    });
    EXPECT_EQ(call("hide_main_window"), "error: window is busy");
    EXPECT_EQ(call("hide_to_tray"), "error: window is busy");
    EXPECT_EQ(call("disable_always_on_top"), "error: window is busy");
}

TEST_F(Commands, ExitFullscreenRunsTheWholeCompletionFlow) {
    ASSERT_EQ(call("trigger_popup"), "null");
    // Opening the problem page after trigger_popup makes the forced session active.
    ASSERT_EQ(call("open_leetcode_window", {{"url", "https://leetcode.com/problems/two-sum/"}}), "null");
    EXPECT_TRUE(app->try_state<ForcedSession>()->is_active());
    EXPECT_EQ(call("exit_fullscreen"), "null");
    app->sync();
    EXPECT_FALSE(app->try_state<ForcedSession>()->is_active());
    // No window with a problem-window label remains.
    for (const auto& label : app->window_labels()) EXPECT_FALSE(shell::is_problem_window(label)) << label;
    AppState s = load_app_state();
    EXPECT_FALSE(s.pending_problem);
    EXPECT_FALSE(s.problem_in_progress);
    EXPECT_EQ(s.last_problem_completed, std::optional<std::uint64_t>(1'700'000'000));
    auto main = app->window("main");
    EXPECT_FALSE(main->visible);
    EXPECT_FALSE(main->always_on_top);
    EXPECT_TRUE(main->minimizable);
    EXPECT_EQ(app->emitted_names().back(), "problem-completed");
}

// The main window's page never sees the keys go up once a problem window has the focus again:
// during a session its word is checked against the desktop's, as a problem window's signal is.
TEST_F(Commands, EmergencyExitDuringASessionCountsOnlyAHoldTheDesktopSawWhole) {
    using std::chrono::milliseconds;
    struct Case {
        const char* what;
        std::optional<milliseconds> held_for;
        bool exits;
    };
    // nullopt means the shell cannot report how long the keys were held.
    const Case cases[] = {
        {"held 10 s", milliseconds(10'000), true},
        {"held 1.5 s", milliseconds(1'500), false},
        {"released 2 s ago", milliseconds(0), false},
        {"the desktop cannot tell", std::nullopt, true},
    };
    testing::ConsoleLines console;
    const auto ignored = [&] {
        return console.count("[Tallowick] Emergency exit ignored (main): Ctrl+Alt+Shift were not held throughout");
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts its own session, because refused cases end theirs with exit_fullscreen.
        ASSERT_EQ(call("trigger_popup"), "null");
        ASSERT_EQ(call("open_leetcode_window", {{"url", "https://leetcode.com/problems/two-sum/"}}), "null");
        // The count is read before the call, because earlier cases raised it.
        const auto count = load_app_state().emergency_exit_count;
        const auto lines_before = ignored();
        // This is what the shell will report when the command asks how long the keys were held.
        app->set_ctrl_alt_shift_held_for(c.held_for);
        const std::string answer = call("emergency_exit");
        app->sync();
        if (c.exits) {
            EXPECT_EQ(answer, std::to_string(count + 1));
            EXPECT_FALSE(app->try_state<ForcedSession>()->is_active());
            EXPECT_EQ(app->emitted_names().back(), "emergency-exit-triggered");
        } else {
            EXPECT_EQ(answer, "error: Emergency exit refused: Ctrl+Alt+Shift were not held throughout");
            EXPECT_EQ(load_app_state().emergency_exit_count, count);
            EXPECT_TRUE(app->try_state<ForcedSession>()->is_active());
            EXPECT_TRUE(app->window("leetcode-0"));
            EXPECT_TRUE(load_app_state().pending_problem);
            EXPECT_NE(app->emitted_names().back(), "emergency-exit-triggered");
            ASSERT_EQ(call("exit_fullscreen"), "null");  // the next case starts a session anew
        }
        // Each refusal writes one ignored line, and an accepted exit writes none.
        EXPECT_EQ(ignored(), lines_before + (c.exits ? 0 : 1));
    }

    // Outside a session the page's word is taken, whatever the desktop says.
    app->set_ctrl_alt_shift_held_for(milliseconds(0));
    const auto count = load_app_state().emergency_exit_count;
    EXPECT_EQ(call("emergency_exit"), std::to_string(count + 1));
    EXPECT_EQ(call("emergency_exit"), std::to_string(count + 2));
    // The two refused cases above wrote the only two lines.
    EXPECT_EQ(ignored(), 2u);
}

TEST_F(Commands, OpenWindowCommandsAnswerTheirFailures) {
    // The expected text comes from the same parser, so the test holds whatever that parser says.
    const auto parse_error = platform::parse_url("not a url");
    ASSERT_FALSE(parse_error);
    EXPECT_EQ(call("open_leetcode_window", {{"url", "not a url"}}), "error: " + parse_error.error());
    // A refused URL opens no window under either label.
    EXPECT_FALSE(app->window("leetcode-0"));
    EXPECT_FALSE(app->window("leetcode"));

    app->set_failure_hook([](const std::string& request, const std::string& label, const std::string&)
                              -> std::optional<std::string> {
        // Only building the login window fails.
        if (request == "build_window" && label == "leetcode-login") return "no display";
        return std::nullopt;
    });
    EXPECT_EQ(call("open_leetcode_login_window"), "error: no display");
}

class CommandsWithoutMain : public Commands {
protected:
    // No windows, so the window commands find no main window.
    void SetUp() override { start({}); }
};

TEST_F(CommandsWithoutMain, WindowCommandsAnswerNull) {
    for (const char* name : {"hide_to_tray", "hide_main_window", "disable_always_on_top", "exit_fullscreen",
                             "trigger_popup"}) {
        // Each answers "null" rather than failing when there is no main window.
        EXPECT_EQ(call(name), "null") << name;
    }
    // The count is still raised and answered, but no exit event is emitted.
    EXPECT_EQ(call("emergency_exit"), "1");
    for (const auto& e : app->emitted_names()) EXPECT_NE(e, "emergency-exit-triggered");
}

// ---- session files

TEST_F(Commands, StoredCookiesComeBackExactlyAndNeverLieInTheClear) {
    // An empty cookie string and a non-ASCII one with quotes must both come back byte for byte.
    for (const std::string& cookies : {std::string(), std::string("LEETCODE_SESSION=ünïcødé ✓; csrftoken=\"q\"")}) {
        ASSERT_EQ(call("store_encrypted_session", {{"sessionId", "user.main"}, {"cookies", cookies}}), "null");
        EXPECT_EQ(call("retrieve_encrypted_session", {{"sessionId", "user.main"}}), Json(cookies).dump());
        const std::string file = read_file(session_dir() / "user.main.json");
        auto record = SessionData::deserialize(file);
        ASSERT_TRUE(record) << file;
        // Each input lacks a colon, so one in the stored field shows it was not saved as given.
        EXPECT_NE(record->cookies.find(':'), std::string::npos);
        if (!cookies.empty()) {
            // A cookie name from the input must not appear in the file text.
            EXPECT_EQ(file.find("csrftoken"), std::string::npos) << file;
        }
        EXPECT_EQ(record->created_at, clock->now_unix_seconds());  // a second store replaces the record
        // Moving the clock 60 s gives the second store a different created_at, which proves the
        // record was replaced.
        clock->advance(60);
    }
}

TEST_F(Commands, PlainCookiesAreAnsweredAndRewrittenProtected) {
    // A record whose cookies are stored as given: created_at 100, last_accessed 200.
    SessionData plain{"plain=1", 100, 200};
    write_file(session_dir() / "old.json", *plain.serialize());
    EXPECT_EQ(call("retrieve_encrypted_session", {{"sessionId", "old"}}), R"("plain=1")");
    auto record = SessionData::deserialize(read_file(session_dir() / "old.json"));
    ASSERT_TRUE(record);
    EXPECT_NE(record->cookies, "plain=1");
    EXPECT_EQ(record->created_at, 100u);
    // Reading rewrites the record with the access stamped by the clock, and created_at kept.
    EXPECT_EQ(record->last_accessed, 1'700'000'000u);
    EXPECT_EQ(call("retrieve_encrypted_session", {{"sessionId", "old"}}), R"("plain=1")");
}

TEST_F(Commands, AFailedWriteBackStillAnswersTheCookies) {
    SessionData plain{"plain=1", 100, 200};
    const std::string text = *plain.serialize();
    write_file(session_dir() / "ro.json", text);
    // Both the file mode and the hook block the rewrite.
    fs::permissions(session_dir() / "ro.json", fs::perms::owner_read);
    platform::set_write_failure_hook([](const fs::path& p) {
        return p.filename() == "ro.json" ? std::string("Permission denied") : std::string();
    });
    EXPECT_EQ(call("retrieve_encrypted_session", {{"sessionId", "ro"}}), R"("plain=1")");
    // The file is unchanged, yet the cookies were still answered.
    EXPECT_EQ(read_file(session_dir() / "ro.json"), text);
}

TEST_F(Commands, ADamagedFileIsReportedLeftAloneAndCanBeDeleted) {
    write_file(session_dir() / "bad.json", "{\"cookies\": \"x\",");
    const std::string answer = call("retrieve_encrypted_session", {{"sessionId", "bad"}});
    EXPECT_EQ(answer.rfind("error: Failed to deserialize session data: ", 0), 0u) << answer;
    EXPECT_NE(answer.find("line 1"), std::string::npos) << answer;
    // The unreadable file is not removed or rewritten by the failed read.
    EXPECT_EQ(read_file(session_dir() / "bad.json"), "{\"cookies\": \"x\",");
    EXPECT_EQ(call("delete_encrypted_session", {{"sessionId", "bad"}}), "null");
    EXPECT_FALSE(fs::exists(session_dir() / "bad.json"));
}

TEST_F(Commands, ARefusedIdTouchesNothing) {
    ASSERT_FALSE(fs::exists(session_dir()));
    // Ids with a backslash, a drive prefix, a parent step, an empty id and reserved device names
    // are all refused by all three commands.
    for (const char* id : {"a\\b", "C:evil", "../up", "", "CON", "nul.json"}) {
        for (const char* name : {"store_encrypted_session", "retrieve_encrypted_session", "delete_encrypted_session"}) {
            const std::string answer = call(name, {{"sessionId", id}, {"cookies", "c"}});
            EXPECT_EQ(answer.rfind("error: Failed to", 0), 0u) << name << " '" << id << "': " << answer;
        }
    }
    // No refused id created the session folder or a file outside it.
    EXPECT_FALSE(fs::exists(session_dir()));
    EXPECT_FALSE(fs::exists(home.data_dir() / "up.json"));
}

TEST_F(Commands, ClearAllRemovesFilesButLeavesFolders) {
    ASSERT_EQ(call("clear_all_encrypted_sessions"), "null");  // an empty folder
    ASSERT_EQ(call("store_encrypted_session", {{"sessionId", "a"}, {"cookies", "1"}}), "null");
    write_file(session_dir() / "notes.txt", "x");
    write_file(session_dir() / "WebKit" / "cookies.db", "profile");
    EXPECT_EQ(call("clear_all_encrypted_sessions"), "null");
    EXPECT_FALSE(fs::exists(session_dir() / "a.json"));
    EXPECT_FALSE(fs::exists(session_dir() / "notes.txt"));
    // Subfolders and their contents survive; only files directly in the folder go.
    EXPECT_EQ(read_file(session_dir() / "WebKit" / "cookies.db"), "profile");
}

// Command tasks are detached, so the process may end while some still run. In the sanitizer
// builds anything destroyed at exit under them fails this: the thread sanitizer ends the
// process with 66, the address sanitizer with 1.
TEST_F(Commands, TheProcessCanExitWhileCommandsRun) {
    // The threadsafe style runs the body in a fresh process of this test binary.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            for (int t = 0; t < 3; ++t) {
                // Each thread loops forever and is detached, so exit(0) runs static destructors
                // while commands are still running.
                std::thread([app = app, t] {
                    const std::string id = "exit-" + std::to_string(t);
                    for (;;) {
                        (void)app->invoke("main", "store_encrypted_session", Json{{"sessionId", id}, {"cookies", "c=1"}});
                        (void)app->invoke("main", "retrieve_encrypted_session", Json{{"sessionId", id}});
                        (void)app->invoke("main", "get_settings", Json::object());
                        (void)app->invoke("main", "get_shown_problems", Json::object());
                        (void)app->invoke("main", "get_scheduler_status", Json::object());
                    }
                }).detach();
            }
            std::this_thread::sleep_for(300ms);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tallowick::commands
