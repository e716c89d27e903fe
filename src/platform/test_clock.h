#pragma once
// Test helpers for wall-clock facts: a clock whose instant the test sets, answering local time
// through the real time-zone rules of TZ, plus scoped TZ and clock installation.
//
//   ScopedTimeZone tz("CET-1CEST,M3.5.0,M10.5.0/3");
//   auto clock = install_test_clock(unix_from_local(2024, 3, 31, 10, 37, 0));
//   clock->advance(30);
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/clock.h"

namespace tallowick::platform {

class TestClock final : public Clock {
public:
    explicit TestClock(std::uint64_t unix_seconds = 0) : now_(unix_seconds) {}

    void set(std::uint64_t unix_seconds) { now_.store(unix_seconds); }
    void advance(std::int64_t seconds) { now_.fetch_add(static_cast<std::uint64_t>(seconds)); }

    std::uint64_t now_unix_seconds() const override { return now_.load(); }
    std::optional<LocalDateTime> to_local(std::uint64_t unix_seconds) const override {
        return SystemClock().to_local(unix_seconds);
    }

private:
    std::atomic<std::uint64_t> now_;
};

// Sets TZ for the scope (a zone name such as "Europe/Berlin" or a POSIX rule such as
// "CET-1CEST,M3.5.0,M10.5.0/3", which needs no zone files) and restores it afterwards.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const std::string& tz) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", tz.c_str(), 1);
        ::tzset();
    }
    ~ScopedTimeZone() {
        if (old_) ::setenv("TZ", old_->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::optional<std::string> old_;
};

// Installs a TestClock as the program's clock; set_clock(nullptr) restores the system clock
// (ScopedTestClock does that at the end of its scope).
inline std::shared_ptr<TestClock> install_test_clock(std::uint64_t unix_seconds) {
    auto c = std::make_shared<TestClock>(unix_seconds);
    set_clock(c);
    return c;
}

class ScopedTestClock {
public:
    explicit ScopedTestClock(std::uint64_t unix_seconds = 0) : clock_(install_test_clock(unix_seconds)) {}
    ~ScopedTestClock() { set_clock(nullptr); }
    ScopedTestClock(const ScopedTestClock&) = delete;
    ScopedTestClock& operator=(const ScopedTestClock&) = delete;
    TestClock* operator->() const { return clock_.get(); }
    TestClock& operator*() const { return *clock_; }

private:
    std::shared_ptr<TestClock> clock_;
};

// The Unix instant of a local wall-clock time in the current TZ. For a time that occurs twice
// (the hour repeated when clocks go back) pass is_dst: 1 for the first, 0 for the second.
inline std::uint64_t unix_from_local(int year, int month, int day, int hour, int minute, int second = 0,
                                     int is_dst = -1) {
    ::tzset();
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = is_dst;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1) || t < 0) throw std::runtime_error("unix_from_local: not representable");
    return static_cast<std::uint64_t>(t);
}

}  // namespace tallowick::platform
