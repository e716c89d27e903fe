#include "platform/random.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>
#include <thread>
#include <vector>

namespace tallowick::platform {
namespace {

std::vector<std::int64_t> draws(int count, std::int64_t lo, std::int64_t hi) {
    std::vector<std::int64_t> out;
    for (int i = 0; i < count; ++i) out.push_back(random_inclusive(lo, hi));
    return out;
}

TEST(RandomTest, BothEndsAreIncludedAndNothingOutside) {
    seed_thread_random(1);
    std::set<std::int64_t> seen;
    for (auto v : draws(2000, 540, 545)) {
        ASSERT_GE(v, 540);
        ASSERT_LE(v, 545);
        seen.insert(v);
    }
    EXPECT_EQ(seen.size(), 6u);
}

TEST(RandomTest, DegenerateAndExtremeRanges) {
    EXPECT_EQ(random_inclusive(7, 7), 7);
    const auto lo = std::numeric_limits<std::int64_t>::min();
    const auto hi = std::numeric_limits<std::int64_t>::max();
    (void)random_inclusive(lo, hi);  // the full range must not overflow
    // A reversed range is read as the same range, never undefined behaviour.
    for (auto v : draws(200, 10, 3)) {
        ASSERT_GE(v, 3);
        ASSERT_LE(v, 10);
    }
}

TEST(RandomTest, SeedingRepeatsTheSequence) {
    seed_thread_random(42);
    const auto a = draws(50, 0, 1000000);
    seed_thread_random(42);
    EXPECT_EQ(draws(50, 0, 1000000), a);
    seed_thread_random(43);
    EXPECT_NE(draws(50, 0, 1000000), a);
}

TEST(RandomTest, EachThreadHasItsOwnGenerator) {
    seed_thread_random(42);
    const auto here = draws(20, 0, 1000000);

    // Another thread is seeded from the system, not from this thread's seed.
    std::vector<std::int64_t> fresh;
    std::thread([&] { fresh = draws(20, 0, 1000000); }).join();
    EXPECT_NE(fresh, here);

    // Seeding another thread leaves this one's sequence where it was.
    seed_thread_random(42);
    const auto first = draws(10, 0, 1000000);
    std::thread([] {
        seed_thread_random(42);
        (void)draws(100, 0, 1000000);
    }).join();
    const auto rest = draws(10, 0, 1000000);
    std::vector<std::int64_t> joined = first;
    joined.insert(joined.end(), rest.begin(), rest.end());
    EXPECT_EQ(joined, here);
}

}  // namespace
}  // namespace tallowick::platform
