/*
 * Checks the runtime with real threads and the steady clock: the fair lock's admission order,
 * shared reads, and how the interval catches up after it falls behind.
 */
#include "runtime/runtime.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using tallowick::runtime::FairRwMutex;
using tallowick::runtime::Interval;
using tallowick::runtime::RwLock;

TEST(FairRwMutex, ReaderArrivingBehindAWaitingWriterWaitsForIt) {
    FairRwMutex m;
    std::vector<char> order;
    std::mutex order_m;
    auto note = [&](char c) { std::lock_guard g(order_m); order.push_back(c); };

    // Spins until n arrivals hold tickets that have not yet been admitted, so the next thread
    // starts only after the earlier one is queued.
    auto queued = [&](std::uint64_t n) {
        while (m.waiting() < n) std::this_thread::yield();
    };

    m.lock_shared();  // a reader holds it
    std::thread writer([&] { m.lock(); note('W'); m.unlock(); });
    queued(1);  // the writer waits
    std::thread reader([&] { m.lock_shared(); note('R'); m.unlock_shared(); });
    queued(2);  // and the reader behind it
    EXPECT_TRUE(order.empty());
    m.unlock_shared();
    writer.join();
    reader.join();
    // The reader's ticket comes after the writer's, so it waits for the writer even though only a
    // reader held the lock.
    EXPECT_EQ(order, (std::vector<char>{'W', 'R'}));
}

TEST(FairRwMutex, ReadersShare) {
    RwLock<int> lock(7);
    auto a = lock.read();
    std::atomic<bool> got{false};
    // A second read guard is taken while a is still held; the join would hang if readers excluded
    // each other.
    std::thread t([&] { auto b = lock.read(); got = (*b == 7); });
    t.join();
    EXPECT_TRUE(got);
}

TEST(Interval, FirstTickAtOnceThenOverdueTicksCatchUpWithoutSkipping) {
    Interval iv(200ms);
    auto t0 = std::chrono::steady_clock::now();
    iv.tick();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 100ms);
    // The first tick set the next due time to t0 + 200ms, so at 650ms the ticks due at 200, 400
    // and 600ms are all overdue.
    std::this_thread::sleep_for(650ms);  // three periods overdue
    auto t1 = std::chrono::steady_clock::now();
    iv.tick();
    iv.tick();
    iv.tick();
    EXPECT_LT(std::chrono::steady_clock::now() - t1, 100ms);
    iv.tick();  // caught up: this one waits for its place on the grid (t0 + 800ms)
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 790ms);
}
