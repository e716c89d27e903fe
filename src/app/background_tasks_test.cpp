// The scheduler loop, the start-up check and the trigger-now task against a fixed wall clock.
#include "app/background_tasks.h"

#include "app/core_fixture.h"
#include "app/setup.h"
#include "app/tray.h"
#include "platform/test_clock.h"
#include "settings/user_settings.h"

namespace tallowick::testing {
namespace {

// 09:00, 09:30 and 10:00 exactly: three problems fill a 60-minute window with no slack.
UserSettings three_fixed_slots() {
    UserSettings s;
    s.start_hour = 9;
    s.end_hour = 10;
    s.problems_per_day = 3;
    return s;
}

// The clock sits at a fixed afternoon instant, after the whole three-slot window, so every slot of
// today's list is already past.
class BackgroundTest : public CoreTest {
protected:
    BackgroundTest() {
        clock->set(platform::unix_from_local(2026, 12, 15, 14, 0, 0));
        scheduler->write()->settings = three_fixed_slots();
    }
    // Loads the saved state, applies `change` and saves it. A failed save stops only this helper.
    void store(const std::function<void(AppState&)>& change) {
        auto s = load_app_state();
        change(s);
        ASSERT_TRUE(save_app_state(s));
    }
    // Runs the start-up check on a counted task thread, then waits until no task thread is live.
    // The check's whole effect, wait included, is therefore in place before the test looks.
    void run_startup_check() {
        spawn_counted(CoreThread::Task, [app = std::static_pointer_cast<shell::Shell>(shell), s = scheduler] {
            startup_missed_check_task(app, s);
        });
        ASSERT_TRUE(eventually([] { return live_threads(CoreThread::Task) == 0; }));
    }
    // Each slot's triggered flag in schedule order, read under the read lock.
    std::vector<bool> triggered() {
        std::vector<bool> flags;
        for (auto& slot : scheduler->read()->schedule) flags.push_back(slot.triggered);
        return flags;
    }
};

// One row per last check. None means a first start, which counts nothing. A check at 09:45 leaves
// only the 10:00 slot between it and the clock, so one missed: only the third flag is set and a
// problem is shown. A check the evening before misses all three, which gives the summary and marks
// every slot. The start-up check clears the leftover in-progress flag, and the show or the summary
// sets it again.
TEST_F(BackgroundTest, StartupCheckOutcomes) {
    struct Case {
        const char* name;
        std::optional<std::uint64_t> last_check;
        std::string line;
        std::vector<bool> triggered;
        std::size_t show_problem, missed_summary;
        bool in_progress;
    };
    const auto yesterday = platform::unix_from_local(2026, 12, 14, 20, 0, 0);
    const auto this_morning = platform::unix_from_local(2026, 12, 15, 9, 45, 0);
    const std::vector<Case> cases = {
        {"first start", std::nullopt, "[Startup] No missed problems", {false, false, false}, 0, 0, false},
        {"one missed", this_morning, "[Startup] Triggering single missed problem", {false, false, true}, 1, 0, true},
        {"all missed", yesterday, "[Startup] 3 missed problems - showing summary", {true, true, true}, 0, 1, true},
    };
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts with no saved state and no generated date, so the check draws today's
        // list afresh and the previous row's marks are gone.
        std::filesystem::remove(home.config_dir() / "state.json");
        store([&](AppState& s) {
            s.last_scheduler_check = c.last_check;
            s.problem_in_progress = true;  // left over from a session that did not end
        });
        scheduler->write()->last_generated_date.reset();
        // The counts are taken before the run, so each row checks only its own emissions.
        const auto shows = emitted_count("show-problem");
        const auto summaries = emitted_count("show-missed-summary");
        ASSERT_NO_FATAL_FAILURE(run_startup_check());
        EXPECT_EQ(console.count(c.line), 1u);
        EXPECT_EQ(triggered(), c.triggered);
        EXPECT_EQ(emitted_count("show-problem"), shows + c.show_problem);
        EXPECT_EQ(emitted_count("show-missed-summary"), summaries + c.missed_summary);
        EXPECT_EQ(load_app_state().problem_in_progress, c.in_progress);
        if (c.missed_summary) {
            // The summary carries the missed count as its payload, raises the main window and
            // leaves no rescheduled problem.
            EXPECT_EQ(shell->emitted().back().payload, 3);
            EXPECT_TRUE(shell->window("main")->focused);
            EXPECT_FALSE(load_app_state().rescheduled_problem);
        }
        // With an earlier check present, the run leaves the saved last check at the clock's
        // current instant.
        if (c.last_check) {
            EXPECT_EQ(load_app_state().last_scheduler_check, clock->now_unix_seconds());
        }
    }
}

// With a pending problem, the set-up step's delayed show opens it. The start-up check still draws
// the list and clears the flag after its wait, but returns before counting. The three slots missed
// since the previous evening therefore stay unmarked, and no start-up line or summary appears.
TEST_F(BackgroundTest, StartupCheckLeavesAPendingProblemToTheDelayedShow) {
    store([](AppState& s) {
        s.pending_problem = true;
        s.last_scheduler_check = platform::unix_from_local(2026, 12, 14, 20, 0, 0);
    });
    // The show must come well before the check's wait ends, also on a slow or loaded machine.
    timing.startup_wait = 1s;
    start();
    ASSERT_TRUE(setup_app(*shell, scheduler));
    ASSERT_TRUE(eventually([&] { return emitted_count("show-problem") == 1; }));
    ASSERT_TRUE(eventually([&] { return scheduler->read()->schedule.size() == 3; })) << "today's list drawn";
    // The check clears the flag after its wait, after the delayed show set it.
    ASSERT_TRUE(eventually([&] { return !load_app_state().problem_in_progress; }));
    EXPECT_TRUE(load_app_state().pending_problem);
    EXPECT_EQ(triggered(), (std::vector<bool>{false, false, false})) << "missed slots are neither counted nor marked";
    for (const char* line : {"[Startup] No missed problems", "[Startup] Triggering single missed problem"}) {
        EXPECT_EQ(console.count(line), 0u);
    }
    EXPECT_EQ(emitted_count("show-missed-summary"), 0u);
}

// The previous run is the evening before, so all three slots are missed. While the start-up task
// holds the lock through its one-second wait, the loop ticks every 10 ms but cannot record a
// check. After 100 ms the saved last check is still the old one.
TEST_F(BackgroundTest, StartupCheckHoldsTheLockBeforeTheLoopsFirstDueCheck) {
    const auto previous_run = platform::unix_from_local(2026, 12, 14, 20, 0, 0);
    store([&](AppState& s) { s.last_scheduler_check = previous_run; });
    timing.scheduler_period = 10ms;
    timing.startup_wait = 1s;  // far longer than the look below takes, even on a loaded machine
    start();
    ASSERT_TRUE(setup_app(*shell, scheduler));
    // The loop ticks at once, but its due check (which writes the last check) has to wait.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(load_app_state().last_scheduler_check, previous_run);
    ASSERT_TRUE(eventually([&] { return emitted_count("show-missed-summary") == 1; }));
    // The summary is the last event. Once the lock is released, the loop finds a problem in
    // progress and shows nothing more.
    EXPECT_EQ(shell->emitted_names().back(), "show-missed-summary");
}

TEST_F(BackgroundTest, LoopSkipsWhileInProgressAndShowsARescheduledProblemOnce) {
    store([](AppState& s) {
        s.problem_in_progress = true;
        s.rescheduled_problem = true;
    });
    start();
    // The slot of this very minute would fire if the loop looked.
    {
        auto s = scheduler->write();
        // One untriggered slot at the clock's own hour and minute, with today marked as generated
        // so the loop does not redraw the list.
        s->schedule = {ScheduledSlot{14, 0, false}};
        s->last_generated_date = platform::clock().now_local().date;
    }
    spawn_counted(CoreThread::Task, [app = std::static_pointer_cast<shell::Shell>(shell), s = scheduler] {
        run_scheduler_loop(app, s);
    });
    // Four periods give the loop several ticks, and each one stops at the in-progress flag.
    std::this_thread::sleep_for(timing.scheduler_period * 4);
    EXPECT_EQ(emitted_count("show-problem"), 0u);
    EXPECT_EQ(load_app_state().last_scheduler_check, std::nullopt) << "no due check while in progress";
    EXPECT_EQ(triggered(), std::vector<bool>{false});

    // With the flag cleared, the next tick takes the rescheduled path, which clears
    // rescheduled_problem and shows once without touching the slot.
    store([](AppState& s) { s.problem_in_progress = false; });
    ASSERT_TRUE(eventually([&] { return emitted_count("show-problem") == 1; }));
    EXPECT_EQ(console.count("[Scheduler] Triggering rescheduled problem from emergency exit"), 1u);
    EXPECT_FALSE(load_app_state().rescheduled_problem);
    EXPECT_EQ(triggered(), std::vector<bool>{false}) << "the rescheduled path looks at no slot";

    // The session ends: the next ticks take the slot of this minute, once.
    store([](AppState& s) { s.problem_in_progress = false; });
    ASSERT_TRUE(eventually([&] { return emitted_count("show-problem") == 2; }));
    EXPECT_EQ(triggered(), std::vector<bool>{true});
    // The slot has fired and nothing rescheduled remains, so clearing the flag once more lets the
    // loop look again but find nothing to show.
    store([](AppState& s) { s.problem_in_progress = false; });
    std::this_thread::sleep_for(timing.scheduler_period * 4);
    EXPECT_EQ(emitted_count("show-problem"), 2u);
    EXPECT_EQ(console.count("[Scheduler] Triggering rescheduled problem from emergency exit"), 1u);
}

TEST_F(BackgroundTest, LoopDueCheckWaitsForTheSchedulerLock) {
    timing.scheduler_period = 20ms;
    start();
    {
        auto s = scheduler->write();
        s->last_generated_date = platform::clock().now_local().date;
    }
    // The test holds the write lock itself, as the start-up task does, so the loop's first due
    // check has to queue.
    auto held = std::make_shared<SchedulerWriteGuard>(scheduler->write());
    spawn_counted(CoreThread::Task, [app = std::static_pointer_cast<shell::Shell>(shell), s = scheduler] {
        run_scheduler_loop(app, s);
    });
    // The loop's due check queues behind the lock held here: no check has run then, and once
    // the lock is released it goes on.
    ASSERT_TRUE(eventually([&] { return scheduler->waiting() == 1; }, 60s));
    EXPECT_EQ(load_app_state().last_scheduler_check, std::nullopt);
    held.reset();
    ASSERT_TRUE(eventually([] { return load_app_state().last_scheduler_check.has_value(); }, 60s));
}

TEST_F(BackgroundTest, TriggerNowMarksTheFirstOpenSlotWhateverItsTime) {
    start();
    {
        auto s = scheduler->write();
        s->schedule = {ScheduledSlot{9, 0, true}, ScheduledSlot{16, 5, false}, ScheduledSlot{19, 30, false}};
        s->last_generated_date = platform::clock().now_local().date;
        // A disabled schedule does not stop the tray trigger.
        s->settings.enabled = false;  // shown all the same
    }
    ASSERT_TRUE(build_tray(*shell));
    shell->choose_tray_item("trigger");
    ASSERT_TRUE(eventually([&] { return emitted_count("show-problem") == 1; }));
    // The first slot was already triggered, so the call marks the second (16:05), though it lies
    // hours after the clock. Of the next two calls, one marks the third slot and the other finds
    // no open slot, marks nothing, and still shows: three shows in all.
    EXPECT_EQ(triggered(), (std::vector<bool>{true, true, false}));
    shell->choose_tray_item("trigger");
    shell->choose_tray_item("trigger");
    ASSERT_TRUE(eventually([&] { return emitted_count("show-problem") == 3; }));
    EXPECT_EQ(triggered(), (std::vector<bool>{true, true, true}));
    // The shows leave a pending problem recorded in the saved state.
    EXPECT_TRUE(load_app_state().pending_problem);
}

}  // namespace
}  // namespace tallowick::testing
