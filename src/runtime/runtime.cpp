#include "runtime/runtime.h"

#include <string>
#include <system_error>
#include <thread>

#include "common/fatal.h"

namespace tallowick::runtime {

Status try_spawn(std::function<void()> task) {
    try {
        std::thread(std::move(task)).detach();
    } catch (const std::system_error& e) {
        return err(std::string("failed to spawn thread: ") + e.what());
    }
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
    if (now < next_) std::this_thread::sleep_until(next_);
    next_ += period_;
}

void FairRwMutex::lock() {
    std::unique_lock lk(m_);
    const auto ticket = next_ticket_++;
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

}  // namespace tallowick::runtime
