/*
 * Tests the scheduler against a test clock, a fixed time zone, and a state file kept under a
 * temporary HOME. The generation tests seed the thread's random source, capture stdout and stderr,
 * and check the slot minutes, the slack bounds and the printed lines; settings with no slack must
 * leave the generator untouched. The due-check tests fire only the slot of the current minute and
 * look at when the last check gets stored. The missed-problem tests show that counting and marking
 * pick the same slots from the stored last check, and the last group moves the local date and the
 * daylight-saving offset.
 */
#include "scheduler/scheduler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/random.h"
#include "platform/test_clock.h"
#include "settings/app_state.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using platform::LocalDate;
using platform::unix_from_local;

// A POSIX time-zone rule with daylight-saving switches in spring and autumn, used by the offset
// test at the end.
constexpr const char* kBerlinRule = "CET-1CEST,M3.5.0,M10.5.0/3";

struct Output {
    std::string out, err;
};

// Both streams are captured at once because the scheduler prints progress to stdout and the
// invalid-range line to stderr, so each test can require the other stream to stay empty.
Output capture(const std::function<void()>& fn) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    fn();
    Output o;
    o.out = testing::internal::GetCapturedStdout();
    o.err = testing::internal::GetCapturedStderr();
    return o;
}

// Takes raw u32 values, so tests can pass hours past 24 or the largest u32, as a hand-edited
// settings file might hold.
UserSettings settings(std::uint32_t start, std::uint32_t end, std::uint32_t n, bool enabled = true) {
    UserSettings s;
    s.start_hour = start;
    s.end_hour = end;
    s.problems_per_day = n;
    s.enabled = enabled;
    return s;
}

std::vector<int> minutes_of(const std::vector<ScheduledSlot>& slots) {
    std::vector<int> out;
    for (const auto& s : slots) out.push_back(s.minute_of_day());
    return out;
}

ScheduledSlot slot(int h, int m, bool triggered = false) { return ScheduledSlot{h, m, triggered}; }

// A temporary HOME for "state.json", a fixed time zone and a clock the test moves.
class SchedulerTest : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the X's with a unique suffix in place; a null result fails setup before
        // HOME is changed.
        char tmpl[] = "/tmp/tallowick-scheduler-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        home_ = tmpl;
        // The previous HOME is kept only if it was set, for TearDown to restore.
        if (const char* h = std::getenv("HOME")) old_home_ = h;
        ::setenv("HOME", home_.c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
        ::unsetenv("XDG_DATA_HOME");
        // From here on platform::clock() reads clock_, so every now_local in the scheduler sees
        // the time the test sets.
        platform::set_clock(clock_);
    }
    void TearDown() override {
        // The global clock is reset before the directory is removed, so no later test sees this
        // fixture's clock.
        platform::set_clock(nullptr);
        if (old_home_) ::setenv("HOME", old_home_->c_str(), 1);
        fs::remove_all(home_);
    }

    // Converts a local wall time in the active time zone to Unix seconds, so the result depends on
    // which ScopedTimeZone is in force.
    void at(int y, int mo, int d, int h, int mi, int s = 0) { clock_->set(unix_from_local(y, mo, d, h, mi, s)); }

    // A scheduler already generated for the clock's date, holding exactly these slots.
    Scheduler with_slots(std::vector<ScheduledSlot> slots, bool enabled = true) {
        // The 9-22/4 settings never take effect here: the recorded date equals today, so
        // generate_for returns before clearing or drawing, and the given slots stay as they are.
        Scheduler s(settings(9, 22, 4, enabled));
        s.schedule = std::move(slots);
        s.last_generated_date = platform::clock().now_local().date;
        return s;
    }

    // Saves a whole AppState, so each call also sets the rescheduled and in-progress flags to the
    // values given.
    void store_last_check(std::optional<std::uint64_t> last, bool rescheduled = false, bool in_progress = false) {
        AppState st;
        st.last_scheduler_check = last;
        st.rescheduled_problem = rescheduled;
        st.problem_in_progress = in_progress;
        ASSERT_TRUE(save_app_state(st).ok());
    }

    std::optional<std::uint64_t> last_check() { return load_app_state().last_scheduler_check; }

    // UTC0 makes local time equal UTC unless a test opens its own ScopedTimeZone.
    platform::ScopedTimeZone tz_{"UTC0"};
    std::shared_ptr<platform::TestClock> clock_ = std::make_shared<platform::TestClock>();
    fs::path home_;
    std::optional<std::string> old_home_;
};

// ---- generation ------------------------------------------------------------------------

TEST(SlotsTest, MinutesBecomeSlotsAndTheDayEndsAt2400) {
    // Each minute becomes hour m / 60 and minute m % 60, so 545 is 09:05; 1440 and 5000 are at or
    // past 24:00 and are dropped, and the order is kept.
    EXPECT_EQ(slots_from_minutes({0, 545, 1439, 1440, 5000}),
              (std::vector<ScheduledSlot>{slot(0, 0), slot(9, 5), slot(23, 59)}));
    EXPECT_TRUE(slots_from_minutes({}).empty());
    // Formatting ignores the triggered flag and zero-pads both fields.
    EXPECT_EQ(format_slot_times({slot(0, 0), slot(9, 5, true), slot(23, 59)}),
              (std::vector<std::string>{"00:00", "09:05", "23:59"}));
}

struct ExactCase {
    const char* name;
    std::uint32_t start, end, n;
    std::vector<int> minutes;  // the only possible schedule
    std::string out;
};

// Every case has slack 0, so upper equals cur at each step and random_inclusive is never called.
// For 9-10/4 the window is 60, less than 30 * 3, so fit = 60 / 30 + 1 = 3 and the slots are 540,
// 570 and 600. For 22-24/5, 30 * 4 = 120 fits exactly, and the fifth value, 1440, stops the loop.
// A start of 1500 is already past the day, yet the empty list is still printed.
TEST_F(SchedulerTest, SchedulesWithoutSlackAreExactAndDrawNothing) {
    const ExactCase cases[] = {
        {"9-10/4 fit line", 9, 10, 4, {540, 570, 600},
         "[Scheduler] Can only fit 3 problems (requested 4) with 30-min intervals in 60 minute window\n"
         "Generated schedule for today (30-min spacing): [\"09:00\", \"09:30\", \"10:00\"]\n"},
        {"9-10/3 fits exactly", 9, 10, 3, {540, 570, 600},
         "Generated schedule for today (30-min spacing): [\"09:00\", \"09:30\", \"10:00\"]\n"},
        {"22-24/5 drops 24:00", 22, 24, 5, {1320, 1350, 1380, 1410},
         "Generated schedule for today (30-min spacing): [\"22:00\", \"22:30\", \"23:00\", \"23:30\"]\n"},
        {"23-24/9 fit, then drop", 23, 24, 9, {1380, 1410},
         "[Scheduler] Can only fit 3 problems (requested 9) with 30-min intervals in 60 minute window\n"
         "Generated schedule for today (30-min spacing): [\"23:00\", \"23:30\"]\n"},
        {"starts after the day", 25, 30, 3, {}, "Generated schedule for today (30-min spacing): []\n"},
    };
    // Generation reads only the date, so the hour chosen here does not matter.
    at(2024, 5, 6, 8, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Seeding with 7 reveals the generator's next value, and seeding again puts it back; any
        // draw made during generation would leave the final check on a later value.
        platform::seed_thread_random(7);
        const auto expected_next = platform::random_inclusive(0, 1'000'000);
        platform::seed_thread_random(7);

        Scheduler s(settings(c.start, c.end, c.n));
        const auto o = capture([&] { s.generate_daily_schedule(); });
        EXPECT_EQ(minutes_of(s.schedule), c.minutes);
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(o.err, "");
        // The date is recorded even when the schedule comes out empty.
        EXPECT_EQ(s.last_generated_date, (LocalDate{2024, 5, 6}));
        for (const auto& sl : s.schedule) EXPECT_FALSE(sl.triggered);
        // No draw was made: the generator is where the seed left it.
        EXPECT_EQ(platform::random_inclusive(0, 1'000'000), expected_next);
    }
}

// For 9-22/4 the window is 780 and the slack is (780 - 90) / 4 = 172. The first slot draws from
// 540 up to min(1320 - 90, 540 + 172) = 712. Each later slot starts 30 after the one before and
// may move up to 172 further, so gaps run from 30 to 202, and slot i can be no later than 1320 -
// 30 * (3 - i).
TEST_F(SchedulerTest, SlackBoundsFor9To22With4Problems) {
    at(2024, 5, 6, 8, 0);
    int first_min = 10000, first_max = -1, gap_min = 10000, gap_max = -1;
    std::vector<int> last_max(4, -1);
    capture([&] {
        // The equality checks rely on these seeds reaching 540, 712 and a gap of exactly 30;
        // gap_max is only required to exceed 190.
        for (std::uint64_t seed = 0; seed < 3000; ++seed) {
            platform::seed_thread_random(seed);
            Scheduler s(settings(9, 22, 4));
            s.generate_daily_schedule();
            const auto m = minutes_of(s.schedule);
            ASSERT_EQ(m.size(), 4u) << "seed " << seed;
            first_min = std::min(first_min, m[0]);
            first_max = std::max(first_max, m[0]);
            for (std::size_t i = 0; i < 4; ++i) {
                // Slot i can never come before start + 30 * i, because each draw starts from the
                // previous slot plus 30.
                ASSERT_GE(m[i], 540 + 30 * static_cast<int>(i)) << "seed " << seed;
                last_max[i] = std::max(last_max[i], m[i]);
                if (i) {
                    gap_min = std::min(gap_min, m[i] - m[i - 1]);
                    gap_max = std::max(gap_max, m[i] - m[i - 1]);
                }
            }
        }
    });
    // Window 780, slack 172: first in 09:00..11:52, gaps 30..202, later slots by 21:00/21:30/22:00.
    EXPECT_EQ(first_min, 540);
    EXPECT_EQ(first_max, 712);
    EXPECT_EQ(gap_min, 30);
    EXPECT_LE(gap_max, 202);
    EXPECT_GT(gap_max, 190);
    EXPECT_LE(last_max[1], 1260);
    EXPECT_LE(last_max[2], 1290);
    EXPECT_LE(last_max[3], 1320);
}

// With n = 1 the slack is 780 and upper is min(1320, 540 + 780) = 1320, so the single draw covers
// 540..1320 inclusive, 781 values; 20000 seeds give both ends a chance to appear.
TEST_F(SchedulerTest, OneProblemIsDrawnFromTheWholeWindowBothEndsIncluded) {
    at(2024, 5, 6, 8, 0);
    int lo = 10000, hi = -1;
    capture([&] {
        for (std::uint64_t seed = 0; seed < 20000; ++seed) {
            platform::seed_thread_random(seed);
            Scheduler s(settings(9, 22, 1));
            s.generate_daily_schedule();
            ASSERT_EQ(s.schedule.size(), 1u);
            lo = std::min(lo, s.schedule[0].minute_of_day());
            hi = std::max(hi, s.schedule[0].minute_of_day());
        }
    });
    EXPECT_EQ(lo, 540);
    EXPECT_EQ(hi, 1320);
}

TEST_F(SchedulerTest, EndHour24CanDropTheLastSlot) {
    // 23-24/2: slack 15; the first slot in 23:00..23:15, the second up to 45 minutes later,
    // so it lands on 24:00 now and then and the day keeps one problem.
    at(2024, 5, 6, 8, 0);
    int dropped = 0, kept = 0;
    capture([&] {
        for (std::uint64_t seed = 0; seed < 6000; ++seed) {
            platform::seed_thread_random(seed);
            Scheduler s(settings(23, 24, 2));
            s.generate_daily_schedule();
            const auto m = minutes_of(s.schedule);
            // A second slot drawn as 1440 is removed by slots_from_minutes after the loop, because
            // the loop's own break only tests cur before it draws.
            ASSERT_TRUE(m.size() == 1 || m.size() == 2);
            ASSERT_GE(m[0], 1380);
            ASSERT_LE(m[0], 1395);
            if (m.size() == 2) {
                ASSERT_LT(m[1], 1440);
            }
            (m.size() == 1 ? dropped : kept)++;
        }
    });
    EXPECT_GT(dropped, 0);
    EXPECT_GT(kept, 0);
}

// Hours and counts up to the largest u32 are multiplied in 64 bits; 4294967295 * 60 and 30 * (n -
// 1) both stay far below the int64 limit.
TEST_F(SchedulerTest, HandEditedHugeValuesNeitherWrapNorRunAway) {
    struct Case {
        std::uint32_t start, end, n;
        std::string fit_line;
        std::size_t min_slots;
    };
    const std::uint32_t max = std::numeric_limits<std::uint32_t>::max();
    // For 9-22/max, fit = 780 / 30 + 1 = 27 with slack 0, from 09:00 to 22:00. For 0-max/max the
    // window is 60 * max and the slack is (30 * max + 30) / max = 30, so gaps of at most 60 still
    // give 0, 60, ... 1380, which is 24 slots. For 0-max/3 the slack is near 20 * max. For
    // (max-1)-max, fit 3 is printed, but the start is past the day.
    const Case cases[] = {
        {9, 22, max,
         "[Scheduler] Can only fit 27 problems (requested 4294967295) with 30-min intervals in 780 minute window\n", 27},
        {0, max, max, "", 24},  // slack 30: a slot every 30 to 60 minutes from midnight on
        {0, max, 3, "", 0},     // slack of billions: the first draw almost surely leaves the day
        {max - 1, max, max,
         "[Scheduler] Can only fit 3 problems (requested 4294967295) with 30-min intervals in 60 minute window\n", 0},
    };
    at(2024, 5, 6, 8, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + "-" + std::to_string(c.end) + "/" + std::to_string(c.n));
        Scheduler s(settings(c.start, c.end, c.n));
        const auto o = capture([&] { s.generate_daily_schedule(); });
        EXPECT_EQ(o.err, "");
        // The fit line appears only when n was cut down; an empty fit_line requires the schedule
        // line to come first.
        EXPECT_THAT(o.out, testing::StartsWith(c.fit_line + "Generated schedule for today (30-min spacing): ["));
        EXPECT_EQ(s.last_generated_date, (LocalDate{2024, 5, 6}));
        const auto m = minutes_of(s.schedule);
        for (std::size_t i = 1; i < m.size(); ++i) EXPECT_GE(m[i] - m[i - 1], 30);
        EXPECT_GE(m.size(), c.min_slots);
        if (c.start == 9) {
            EXPECT_EQ(m.front(), 540);  // slack 0: 09:00, 09:30, ... 22:00
        }
    }
}

// Neither 10-10 nor 22-9 records a date, so every later operation calls generate_for again and
// prints the stderr line each time.
TEST_F(SchedulerTest, InvalidRangeIsReportedAtEveryOperationAndTheCheckStillRecords) {
    for (auto [start, end] : {std::pair{10u, 10u}, std::pair{22u, 9u}}) {
        SCOPED_TRACE(std::to_string(start) + "-" + std::to_string(end));
        at(2024, 5, 6, 10, 0);
        store_last_check(std::nullopt);
        Scheduler s(settings(start, end, 4));
        const std::string line = "Invalid time range: start must be before end\n";

        auto o = capture([&] { s.generate_daily_schedule(); });
        EXPECT_EQ(o.err, line);
        EXPECT_EQ(o.out, "");
        EXPECT_TRUE(s.schedule.empty());
        EXPECT_FALSE(s.last_generated_date.has_value());

        clock_->advance(30);
        bool fired = true;
        o = capture([&] { fired = s.check_and_trigger(); });
        EXPECT_FALSE(fired);
        EXPECT_EQ(o.err, line);
        EXPECT_EQ(o.out, "");
        // The range error does not stop the due check: with the settings enabled and no problem
        // running, the check is stored and the empty schedule fires nothing.
        EXPECT_EQ(last_check(), clock_->now_unix_seconds());

        o = capture([&] { EXPECT_EQ(s.count_missed_problems(), 0u); });
        EXPECT_EQ(o.err, line);
        o = capture([&] { s.mark_missed_as_triggered(); });
        EXPECT_EQ(o.err, line);
        EXPECT_TRUE(s.schedule.empty());
    }
}

// Both cases record today's date with no output, but only the zero-count case reaches
// mark_scheduler_check; when disabled, check_and_trigger returns false first, so no check is
// stored.
TEST_F(SchedulerTest, DisabledOrNoProblemsGiveAnEmptyDayQuietly) {
    struct Case {
        const char* name;
        bool enabled;
        std::uint32_t n;
        bool check_records;
    };
    const Case cases[] = {{"disabled", false, 4, false}, {"zero problems", true, 0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        at(2024, 5, 6, 10, 0);
        store_last_check(std::nullopt);
        Scheduler s(settings(9, 22, c.n, c.enabled));
        const auto o = capture([&] {
            s.generate_daily_schedule();
            EXPECT_FALSE(s.check_and_trigger());
            EXPECT_EQ(s.count_missed_problems(), 0u);
        });
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, "");
        EXPECT_TRUE(s.schedule.empty());
        EXPECT_EQ(s.last_generated_date, (LocalDate{2024, 5, 6}));
        EXPECT_EQ(last_check().has_value(), c.check_records);
        if (c.check_records) {
            EXPECT_EQ(last_check(), clock_->now_unix_seconds());
        }
    }
}

// count_missed_problems tests enabled before the rescheduled flag, so a disabled scheduler returns
// 0 without printing the emergency-exit line.
TEST_F(SchedulerTest, DisabledCountIgnoresTheRescheduledFlag) {
    at(2024, 5, 6, 14, 0);
    store_last_check(unix_from_local(2024, 5, 6, 11, 0), /*rescheduled=*/true);
    auto s = with_slots({slot(12, 15)}, /*enabled=*/false);
    const auto o = capture([&] { EXPECT_EQ(s.count_missed_problems(), 0u); });
    EXPECT_EQ(o.out, "");
}

// ---- due check -------------------------------------------------------------------------

TEST_F(SchedulerTest, FiresTheSlotOfThisMinuteOnce) {
    // Only a slot whose hour and minute equal the current minute fires, and the printed time keeps
    // the seconds; the 09:00 slot was triggered beforehand and stays that way.
    at(2024, 5, 6, 10, 37, 42);
    store_last_check(std::nullopt);
    auto s = with_slots({slot(9, 0, true), slot(10, 37), slot(11, 30)});

    bool fired = false;
    auto o = capture([&] { fired = s.check_and_trigger(); });
    EXPECT_TRUE(fired);
    EXPECT_EQ(o.out, "Triggering popup at 10:37:42\n");
    EXPECT_EQ(s.schedule, (std::vector<ScheduledSlot>{slot(9, 0, true), slot(10, 37, true), slot(11, 30)}));
    EXPECT_EQ(last_check(), clock_->now_unix_seconds());

    clock_->advance(15);  // 10:37:57, the loop's second chance in the minute
    o = capture([&] { fired = s.check_and_trigger(); });
    // The 10:37 slot is now triggered, so a second call in the same minute fires nothing but still
    // stores its check time.
    EXPECT_FALSE(fired);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(last_check(), clock_->now_unix_seconds());
}

TEST_F(SchedulerTest, DueCheckMissesOtherMinutesAndWaitsWhileAProblemRuns) {
    // At 10:38 the 10:37 slot is a minute late, and the due check matches only equal minutes, so
    // that slot is left for the missed count; 10:39 is not yet due.
    at(2024, 5, 6, 10, 38, 5);
    store_last_check(std::nullopt);
    auto s = with_slots({slot(10, 37), slot(10, 39)});
    EXPECT_FALSE(s.check_and_trigger());
    EXPECT_EQ(s.schedule, (std::vector<ScheduledSlot>{slot(10, 37), slot(10, 39)}));

    at(2024, 5, 6, 10, 39, 0);
    // With a problem in progress, the check returns before mark_scheduler_check, so no time is
    // stored and the due slot keeps waiting.
    store_last_check(std::nullopt, false, /*in_progress=*/true);
    EXPECT_FALSE(s.check_and_trigger());
    EXPECT_FALSE(last_check().has_value());
    EXPECT_FALSE(s.schedule[1].triggered);

    // Clearing only this flag keeps the rest of the stored state, and the same slot then fires
    // within the same minute.
    AppState st = load_app_state();
    st.problem_in_progress = false;
    ASSERT_TRUE(save_app_state(st).ok());
    bool fired = false;
    capture([&] { fired = s.check_and_trigger(); });
    EXPECT_TRUE(fired);
}

TEST_F(SchedulerTest, DueCheckGoesOnWhenTheCheckCannotBeStored) {
    at(2024, 5, 6, 10, 37, 0);
    auto s = with_slots({slot(10, 37)});
    // The hook makes every write fail with this text; check_and_trigger discards the result of
    // storing the check, so the slot still fires while nothing is stored.
    platform::set_write_failure_hook([](const fs::path&) { return std::string("No space left on device"); });
    bool fired = false;
    capture([&] { fired = s.check_and_trigger(); });
    platform::set_write_failure_hook(nullptr);
    EXPECT_TRUE(fired);
    EXPECT_FALSE(last_check().has_value());
}

// ---- missed problems -------------------------------------------------------------------

struct MissedCase {
    const char* name;
    std::function<std::optional<std::uint64_t>()> last;  // evaluated in the test's time zone
    std::vector<std::string> missed;
};

// Now is 14:00:20, the 09:45 slot is already triggered, and 15:00 is still ahead. A same-day check
// at 11:00 (minute 660) leaves the slots after 660 and up to 840, that is 12:15 and 14:00, since
// 10:30 had its chance. A check at 12:15:01 is still minute 735, so 12:15 drops out. A check dated
// another day, earlier or later, counts everything up to now. No stored check, or one that
// to_local cannot place, counts nothing.
TEST_F(SchedulerTest, MissedRuleCountsAndMarksTheSameSlots) {
    const MissedCase cases[] = {
        {"same day", [] { return unix_from_local(2024, 5, 6, 11, 0); }, {"12:15", "14:00"}},
        {"same day, a second into the minute", [] { return unix_from_local(2024, 5, 6, 12, 15, 1); }, {"14:00"}},
        {"same day, in the slot's minute", [] { return unix_from_local(2024, 5, 6, 14, 0, 30); }, {}},
        {"previous day", [] { return unix_from_local(2024, 5, 5, 11, 0); }, {"10:30", "12:15", "14:00"}},
        {"a later day (clock set back)", [] { return unix_from_local(2024, 5, 7, 9, 0); },
         {"10:30", "12:15", "14:00"}},
        {"never checked", [] { return std::nullopt; }, {}},
        {"beyond any date", [] { return std::numeric_limits<std::uint64_t>::max(); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        at(2024, 5, 6, 14, 0, 20);
        const auto last = c.last();
        store_last_check(last);
        const std::vector<ScheduledSlot> slots{slot(9, 45, true), slot(10, 30), slot(12, 15), slot(14, 0),
                                               slot(15, 0)};
        auto s = with_slots(slots);

        std::uint64_t count = 99;
        auto o = capture([&] { count = s.count_missed_problems(); });
        EXPECT_EQ(count, c.missed.size());
        EXPECT_EQ(o.out, c.missed.empty() ? ""
                                          : "[Scheduler] Found " + std::to_string(c.missed.size()) +
                                                " missed problems\n");
        EXPECT_EQ(s.schedule, slots);      // counting changes nothing
        EXPECT_EQ(last_check(), last);     // and records nothing

        // Marking five seconds later, still at 14:00, picks the same slots and then stores the new
        // check time.
        clock_->advance(5);
        o = capture([&] { s.mark_missed_as_triggered(); });
        std::string want;
        for (const auto& t : c.missed) want += "[Scheduler] Marked missed time " + t + " as triggered\n";
        EXPECT_EQ(o.out, want);
        std::vector<std::string> triggered;
        for (const auto& sl : s.schedule)
            if (sl.triggered && sl.minute_of_day() != 9 * 60 + 45) triggered.push_back(format_slot_times({sl})[0]);
        EXPECT_EQ(triggered, c.missed);
        EXPECT_FALSE(s.schedule.back().triggered);  // 15:00 is still ahead
        EXPECT_EQ(last_check(), clock_->now_unix_seconds());

        // Everything missed is now settled.
        o = capture([&] { EXPECT_EQ(s.count_missed_problems(), 0u); });
    }
}

// The rescheduled flag makes the count 1 before any slot is looked at, even with an empty
// schedule, and counting marks nothing.
TEST_F(SchedulerTest, RescheduledProblemCountsAsOneWhateverTheSlots) {
    at(2024, 5, 6, 14, 0);
    store_last_check(unix_from_local(2024, 5, 6, 11, 0), /*rescheduled=*/true);
    auto s = with_slots({slot(10, 30), slot(12, 15), slot(14, 0)});
    std::uint64_t count = 0;
    auto o = capture([&] { count = s.count_missed_problems(); });
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(o.out, "[Scheduler] Found rescheduled problem from emergency exit\n");
    EXPECT_FALSE(s.schedule[1].triggered);

    auto empty = with_slots({});
    capture([&] { count = empty.count_missed_problems(); });
    EXPECT_EQ(count, 1u);

    // Marking goes by the missed rule alone.
    o = capture([&] { s.mark_missed_as_triggered(); });
    // The stored 11:00 check still leaves 12:15 and 14:00 to mark.
    EXPECT_EQ(o.out,
              "[Scheduler] Marked missed time 12:15 as triggered\n"
              "[Scheduler] Marked missed time 14:00 as triggered\n");
    EXPECT_TRUE(load_app_state().rescheduled_problem);  // only the program's flows clear it
}

// With no stored check, nothing counts as missed and nothing is marked, but marking stores 14:00.
// At 14:30 that check is the same day at minute 840, so only 14:20 (860) lies after it and no
// later than now (870).
TEST_F(SchedulerTest, MarkingWithoutAStoredCheckStartsTheCountFromNow) {
    at(2024, 5, 6, 14, 0);
    store_last_check(std::nullopt);
    auto s = with_slots({slot(10, 30), slot(12, 15), slot(14, 20)});
    auto o = capture([&] { s.mark_missed_as_triggered(); });
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(s.schedule, (std::vector<ScheduledSlot>{slot(10, 30), slot(12, 15), slot(14, 20)}));
    EXPECT_EQ(last_check(), clock_->now_unix_seconds());

    at(2024, 5, 6, 14, 30);
    std::uint64_t count = 0;
    o = capture([&] { count = s.count_missed_problems(); });
    EXPECT_EQ(count, 1u);  // 14:20 only: the morning slots were before the recorded check
    EXPECT_EQ(o.out, "[Scheduler] Found 1 missed problems\n");
}

// mark_missed_as_triggered does not test enabled, so the 12:15 slot between the 11:00 check and
// now is marked and the check is stored.
TEST_F(SchedulerTest, MarkingAlwaysRecordsTheCheckEvenWhenDisabled) {
    at(2024, 5, 6, 14, 0);
    store_last_check(unix_from_local(2024, 5, 6, 11, 0));
    auto s = with_slots({slot(12, 15)}, /*enabled=*/false);
    capture([&] { s.mark_missed_as_triggered(); });
    EXPECT_TRUE(s.schedule[0].triggered);
    EXPECT_EQ(last_check(), clock_->now_unix_seconds());
}

// ---- day and time-zone changes ---------------------------------------------------------

TEST_F(SchedulerTest, ANewLocalDateDrawsANewDay) {
    // UTC+14: the local date turns while the UTC date is still the old one.
    platform::ScopedTimeZone tz("<+14>-14");
    // Ten seconds before local midnight in UTC+14 the date is still 1 March; 9-10/3 has slack 0,
    // so the slots are exactly 09:00, 09:30 and 10:00.
    at(2024, 3, 1, 23, 59, 50);
    store_last_check(std::nullopt);
    Scheduler s(settings(9, 10, 3));
    capture([&] { s.generate_daily_schedule(); });
    ASSERT_EQ(s.last_generated_date, (LocalDate{2024, 3, 1}));
    // With every slot marked as fired, any rebuild of the schedule shows up as untriggered slots.
    for (auto& sl : s.schedule) sl.triggered = true;

    // Same day: nothing regenerates, the fired slots stay fired.
    auto o = capture([&] { s.check_and_trigger(); });
    // No output means the schedule was not rebuilt on the same local date.
    EXPECT_EQ(o.out, "");
    EXPECT_TRUE(s.schedule[0].triggered);

    clock_->advance(15);  // 00:00:05 on 2 March locally, 1 March 10:00 UTC
    // The new local date makes generate_for clear the schedule and draw again; no slot falls on
    // minute 0, so nothing fires, and this call stores its check at 00:00:05.
    o = capture([&] { EXPECT_FALSE(s.check_and_trigger()); });
    EXPECT_EQ(o.out, "Generated schedule for today (30-min spacing): [\"09:00\", \"09:30\", \"10:00\"]\n");
    EXPECT_EQ(s.last_generated_date, (LocalDate{2024, 3, 2}));
    EXPECT_EQ(s.schedule, (std::vector<ScheduledSlot>{slot(9, 0), slot(9, 30), slot(10, 0)}));

    // The check just made is today's first: the slots after it up to now count.
    EXPECT_EQ(s.count_missed_problems(), 0u);
    // count_missed_problems stores no check, so at 09:45 the last check is still 00:00:05 on the
    // same date, minute 0, and 09:00 and 09:30 lie in (0, 585].
    at(2024, 3, 2, 9, 45);
    o = capture([&] { EXPECT_EQ(s.count_missed_problems(), 2u); });
    EXPECT_EQ(o.out, "[Scheduler] Found 2 missed problems\n");
}

// to_local applies the offset in force at each instant. In spring the check reads 01:30 (minute
// 90) and now is 03:30 (210), so 01:45, 02:40 and 03:15 count, while 03:45 is still ahead. In
// autumn the check is at 02:50 (170) and now is 02:10 (130): 02:00 is not after 170, and 02:55 is
// after now.
TEST_F(SchedulerTest, MissedRuleReadsTheLastCheckWithItsOwnOffset) {
    platform::ScopedTimeZone tz(kBerlinRule);
    struct Case {
        const char* name;
        std::uint64_t last, now;  // Unix instants
        std::vector<ScheduledSlot> slots;
        std::uint64_t missed;
    };
    const Case cases[] = {
        // Spring forward: last check 01:30 CET, now 03:30 CEST. Read with today's +2 the check
        // would be 02:30 and the 01:45 slot would be lost.
        {"spring forward", 1711845000, 1711848600, {slot(1, 45), slot(2, 40), slot(3, 15), slot(3, 45)}, 3},
        // Fall back: last check 02:50 CEST, now 02:10 CET; by wall clock the check lies later
        // today, so nothing in between. Read with today's +1 it would be 01:50 and 02:00 missed.
        {"fall back", 1729990200, 1729991400, {slot(2, 0), slot(2, 55)}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clock_->set(c.now);
        store_last_check(c.last);
        // with_slots records today's date as the Berlin clock reads it, so no new draw replaces
        // the case's slots.
        auto s = with_slots(c.slots);
        std::uint64_t count = 99;
        capture([&] { count = s.count_missed_problems(); });
        EXPECT_EQ(count, c.missed);
    }
}

}  // namespace
}  // namespace tallowick
