/*
 * Checks SystemClock conversions under POSIX TZ rules and zone names, covering both
 * daylight-saving turns and a zone across the date line. It also checks that a TZ change takes
 * effect at once, that out-of-range instants give none, and that now matches the kernel clock.
 * Installed fakes must answer through clock() until removed, and readers must survive concurrent
 * swaps.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <limits>
#include <thread>
#include <vector>

#include <time.h>

#include "platform/test_clock.h"

namespace tallowick::platform {
namespace {

// In POSIX form: UTC+1, with summer time from the last Sunday of March (default 02:00) to the last
// Sunday of October at 03:00.
constexpr const char* kBerlinRule = "CET-1CEST,M3.5.0,M10.5.0/3";

struct LocalCase {
    const char* tz;
    std::uint64_t unix_seconds;
    LocalDateTime want;
};

// LocalDateTime has no operator==, so the date and each time field are compared separately.
TEST(SystemClockTest, ConvertsWithTheOffsetInForceAtThatInstant) {
    const LocalCase cases[] = {
        {"UTC0", 0, {{1970, 1, 1}, 0, 0, 0}},
        {"UTC0", 951868770, {{2000, 2, 29}, 23, 59, 30}},
        // Spring forward: the last second of winter time, then straight to 03:00.
        {kBerlinRule, 1711846799, {{2024, 3, 31}, 1, 59, 59}},
        {kBerlinRule, 1711846800, {{2024, 3, 31}, 3, 0, 0}},
        {kBerlinRule, 1719835200, {{2024, 7, 1}, 14, 0, 0}},
        // Fall back: 02:30 happens twice, an hour apart.
        {kBerlinRule, 1729989000, {{2024, 10, 27}, 2, 30, 0}},
        {kBerlinRule, 1729992600, {{2024, 10, 27}, 2, 30, 0}},
        {"Europe/Berlin", 1711846800, {{2024, 3, 31}, 3, 0, 0}},
        {"America/New_York", 1719835200, {{2024, 7, 1}, 8, 0, 0}},
        // Across the date line from the same instant.
        {"Pacific/Kiritimati", 951868770, {{2000, 3, 1}, 13, 59, 30}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tz) + " @" + std::to_string(c.unix_seconds));
        ScopedTimeZone tz(c.tz);
        const auto got = SystemClock().to_local(c.unix_seconds);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->date, c.want.date);
        EXPECT_EQ(got->hour, c.want.hour);
        EXPECT_EQ(got->minute, c.want.minute);
        EXPECT_EQ(got->second, c.want.second);
    }
}

// The same SystemClock object gives 12:00 under UTC0 and 14:00 under the Berlin rule for the same
// instant, because to_local calls tzset each time.
TEST(SystemClockTest, ChangingTzTakesEffectAtTheNextConversion) {
    SystemClock c;
    {
        ScopedTimeZone tz("UTC0");
        EXPECT_EQ(c.to_local(1719835200)->hour, 12);
    }
    {
        ScopedTimeZone tz(kBerlinRule);
        EXPECT_EQ(c.to_local(1719835200)->hour, 14);
    }
}

// The uint64 maximum fails the time_t range check. Where time_t is 64 bits, the int64 maximum
// passes that check but localtime_r cannot hold its year. Traced: 4294967296 s is 2^32 and lands
// on 2106-02-07.
TEST(SystemClockTest, InstantsBeyondTheCalendarAreNone) {
    ScopedTimeZone tz("UTC0");
    SystemClock c;
    EXPECT_FALSE(c.to_local(std::numeric_limits<std::uint64_t>::max()).has_value());
    EXPECT_FALSE(c.to_local(static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())).has_value());
    // Still a date: the year 2106, past the 32-bit limit.
    const auto far = c.to_local(4294967296ULL);
    ASSERT_TRUE(far.has_value());
    EXPECT_EQ(far->date, (LocalDate{2106, 2, 7}));
}

// The kernel's real-time clock at its finest grain, in whole seconds. std::time may read the
// coarse clock, up to a tick behind, which would make the bounds wrong around a second's turn.
std::uint64_t realtime_seconds() {
    timespec ts{};
    // EXPECT_EQ in a helper records a failure but still returns whatever tv_sec holds.
    EXPECT_EQ(clock_gettime(CLOCK_REALTIME, &ts), 0);
    return static_cast<std::uint64_t>(ts.tv_sec);
}

// Bracketing the call between two kernel reads allows a second boundary to pass mid-test without a
// false failure.
TEST(SystemClockTest, NowIsTheSystemTime) {
    const auto before = realtime_seconds();
    const auto now = SystemClock().now_unix_seconds();
    const auto after = realtime_seconds();
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
}

// The fake starts one second before the spring-forward turn. advance(1) moves local time from
// 01:59 to 03:00, so minute_of_day is 3*60 = 180. Leaving the scope restores the system clock,
// which is later than the fake instant.
TEST(ClockTest, InstalledClockAnswersUntilRemoved) {
    ScopedTimeZone tz(kBerlinRule);
    {
        ScopedTestClock fake(1711846799);
        EXPECT_EQ(clock().now_unix_seconds(), 1711846799u);
        const auto before = clock().now_local();
        EXPECT_EQ(before.hour, 1);
        EXPECT_EQ(before.minute, 59);
        fake->advance(1);
        const auto after = clock().now_local();
        EXPECT_EQ(after.hour, 3);
        EXPECT_EQ(after.minute_of_day(), 180);
        fake->set(0);
        EXPECT_EQ(clock().now_local().date, (LocalDate{1970, 1, 1}));
    }
    // The system clock again.
    EXPECT_GT(clock().now_unix_seconds(), 1711846800u);
}

// Four readers keep reading while the main thread swaps between fakes at 1000 and 2000. Any other
// value, or a failed conversion, counts as bad.
TEST(ClockTest, ReadersMayRunWhileClocksAreSwapped) {
    ScopedTimeZone tz("UTC0");
    set_clock(std::make_shared<TestClock>(1000));
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::atomic<long> reads{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            while (!stop) {
                const auto t = clock().now_unix_seconds();
                if (t != 1000 && t != 2000) ++bad;
                if (!clock().to_local(t)) ++bad;
                ++reads;
            }
        });
    }
    // At least 2000 swaps and at least 20000 reads, so the swapping overlaps with real reading
    // rather than ending first.
    for (int i = 0; i < 2000 || reads < 20000; ++i) set_clock(std::make_shared<TestClock>(i % 2 ? 1000 : 2000));
    stop = true;
    for (auto& r : readers) r.join();
    // Restores the system clock before the result is checked, so later tests are not left with the
    // fake.
    set_clock(nullptr);
    EXPECT_EQ(bad.load(), 0);
}

// Each field is zero-padded to two digits, so 9:5:7 formats as 09:05:07.
TEST(FormatTest, TwoDigitFields) {
    struct Case {
        int h, m, s;
        const char* hm;
        const char* hms;
    };
    const Case cases[] = {
        {0, 0, 0, "00:00", "00:00:00"},
        {9, 5, 7, "09:05", "09:05:07"},
        {10, 37, 42, "10:37", "10:37:42"},
        {23, 59, 59, "23:59", "23:59:59"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_hm(c.h, c.m), c.hm);
        LocalDateTime t;
        t.hour = c.h;
        t.minute = c.m;
        t.second = c.s;
        EXPECT_EQ(format_hms(t), c.hms);
    }
}

}  // namespace
}  // namespace tallowick::platform
