/*
 * Starts each task on its own detached POSIX thread, sleeps, paces loops, and orders lock access
 * by ticket. try_spawn moves the task to the heap and passes the raw pointer to run_task, which
 * takes it back and frees it once the call ends; spawn makes a failure to start a thread fatal.
 * FairRwMutex keeps all its state under one mutex and wakes every waiter on each change, and each
 * waiter then rechecks whether its own ticket is being served.
 */
#include "runtime/runtime.h"

#include <pthread.h>

#include <cstring>
#include <string>
#include <thread>

#include "common/fatal.h"

namespace tallowick::runtime {

namespace {

// An exception that escapes a task ends the program, as with std::thread.
void* run_task(void* data) noexcept {
    // Takes back the task that try_spawn released, so the task is freed when this function
    // returns.
    std::unique_ptr<std::function<void()>> task(static_cast<std::function<void()>*>(data));
    (*task)();
    return nullptr;
}

}  // namespace

Status try_spawn(std::function<void()> task) {
    // Detached from its creation: a thread that is made and then detached can end in between,
    // and is then a thread nobody joined.
    pthread_attr_t attr;
    if (int rc = pthread_attr_init(&attr); rc != 0) return err(std::string("failed to spawn thread: ") + std::strerror(rc));
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    auto owned = std::make_unique<std::function<void()>>(std::move(task));
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, run_task, owned.get());
    pthread_attr_destroy(&attr);
    if (rc != 0) return err(std::string("failed to spawn thread: ") + std::strerror(rc));
    // Released only after pthread_create succeeded; if it failed, the return above left owned to
    // free the task.
    owned.release();  // the thread owns it now
    return {};
}

void spawn(std::function<void()> task) {
    if (!try_spawn(std::move(task))) fatal("failed to spawn thread");
}

void sleep_for(Duration d) { std::this_thread::sleep_for(d); }

Interval::Interval(Duration period) : period_(period) {}

void Interval::tick() {
    auto now = std::chrono::steady_clock::now();
    if (!started_) {
        started_ = true;
        next_ = now + period_;
        return;
    }
    // next_ advances from the previous due time, not from now, so overdue ticks skip the sleep one
    // after another until the schedule has caught up.
    if (now < next_) std::this_thread::sleep_until(next_);
    next_ += period_;
}

void FairRwMutex::lock() {
    std::unique_lock lk(m_);
    const auto ticket = next_ticket_++;
    // serving_ rises only when an arrival is admitted, so every later ticket, reader or writer,
    // waits behind this one.
    cv_.wait(lk, [&] { return serving_ == ticket && !writer_ && readers_ == 0; });
    writer_ = true;
    ++serving_;
    cv_.notify_all();
}

void FairRwMutex::unlock() {
    std::lock_guard lk(m_);
    writer_ = false;
    cv_.notify_all();
}

void FairRwMutex::lock_shared() {
    std::unique_lock lk(m_);
    const auto ticket = next_ticket_++;
    cv_.wait(lk, [&] { return serving_ == ticket && !writer_; });
    ++readers_;
    ++serving_;
    cv_.notify_all();
}

void FairRwMutex::unlock_shared() {
    std::lock_guard lk(m_);
    --readers_;
    cv_.notify_all();
}

std::uint64_t FairRwMutex::waiting() {
    std::lock_guard lk(m_);
    return next_ticket_ - serving_;
}

}  // namespace tallowick::runtime
