#pragma once
// The asynchronous runtime of the program: tasks, a fair reader-writer lock, sleeps and a
// fixed-period interval. Every task runs on a thread of its own, so a task that waits for a
// lock never holds up another, and a plain thread can run a task to its end by calling it.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "common/result.h"

namespace tallowick::runtime {

using Duration = std::chrono::steady_clock::duration;

// Starts `task` and does not wait for it. Fatal "failed to spawn thread" when no thread can be made.
void spawn(std::function<void()> task);
// Like spawn, but a thread that cannot be made is an error text ("failed to spawn thread: {}",
// the system's reason) and `task` does not run: for work started on a caller's behalf, which
// the caller can be told about.
Status try_spawn(std::function<void()> task);

void sleep_for(Duration d);

// Fixed-period timer: the first tick completes at once; ticks are due at start + k * period, and
// overdue ticks complete at once, one after another, until it has caught up (none skipped).
class Interval {
public:
    explicit Interval(Duration period);
    void tick();

private:
    Duration period_;
    std::chrono::steady_clock::time_point next_;
    bool started_ = false;
};

// First-come first-served reader-writer lock: a reader that arrives after a waiting writer
// waits behind it, so writers are never starved by a stream of readers.
class FairRwMutex {
public:
    void lock();
    void unlock();
    void lock_shared();
    void unlock_shared();
    // Arrivals that wait to be admitted now.
    std::uint64_t waiting();

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::uint64_t next_ticket_ = 0;   // handed to the next arrival
    std::uint64_t serving_ = 0;       // lowest ticket not yet admitted
    int readers_ = 0;
    bool writer_ = false;
};

// A value behind a FairRwMutex, shared by handle (std::shared_ptr<RwLock<T>>).
template <class T>
class RwLock {
public:
    template <class... A>
    explicit RwLock(A&&... a) : value_(std::forward<A>(a)...) {}

    class WriteGuard {
    public:
        explicit WriteGuard(RwLock& l) : l_(&l) { l_->m_.lock(); }
        WriteGuard(WriteGuard&& o) noexcept : l_(o.l_) { o.l_ = nullptr; }
        WriteGuard(const WriteGuard&) = delete;
        WriteGuard& operator=(const WriteGuard&) = delete;
        WriteGuard& operator=(WriteGuard&&) = delete;
        ~WriteGuard() { if (l_) l_->m_.unlock(); }
        T& operator*() const { return l_->value_; }
        T* operator->() const { return &l_->value_; }

    private:
        RwLock* l_;
    };
    class ReadGuard {
    public:
        explicit ReadGuard(RwLock& l) : l_(&l) { l_->m_.lock_shared(); }
        ReadGuard(ReadGuard&& o) noexcept : l_(o.l_) { o.l_ = nullptr; }
        ReadGuard(const ReadGuard&) = delete;
        ReadGuard& operator=(const ReadGuard&) = delete;
        ReadGuard& operator=(ReadGuard&&) = delete;
        ~ReadGuard() { if (l_) l_->m_.unlock_shared(); }
        const T& operator*() const { return l_->value_; }
        const T* operator->() const { return &l_->value_; }

    private:
        RwLock* l_;
    };

    WriteGuard write() { return WriteGuard(*this); }
    ReadGuard read() { return ReadGuard(*this); }
    // How many wait for the lock now: lets a test see a task queue up behind a guard it holds.
    std::uint64_t waiting() { return m_.waiting(); }

private:
    FairRwMutex m_;
    T value_;
};

}  // namespace tallowick::runtime
