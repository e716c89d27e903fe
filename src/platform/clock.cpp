#include "platform/clock.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <limits>
#include <mutex>
#include <utility>

namespace tallowick::platform {

LocalDateTime Clock::now_local() const {
    // The current instant is always representable; the fallback only serves a broken fake.
    if (auto t = to_local(now_unix_seconds())) return *t;
    return {};
}

std::uint64_t SystemClock::now_unix_seconds() const {
    using namespace std::chrono;
    const auto secs = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

std::optional<LocalDateTime> SystemClock::to_local(std::uint64_t unix_seconds) const {
    if (unix_seconds > static_cast<std::uint64_t>(std::numeric_limits<std::time_t>::max())) return std::nullopt;
    const auto t = static_cast<std::time_t>(unix_seconds);
    // localtime_r need not re-read TZ; tzset makes a changed TZ take effect.
    tzset();
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return std::nullopt;  // year beyond what struct tm holds
    LocalDateTime out;
    out.date = LocalDate{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
    out.hour = tm.tm_hour;
    out.minute = tm.tm_min;
    out.second = tm.tm_sec;
    return out;
}

namespace {

// Never destroyed, nor is anything below: tasks may still read the clock while the process exits.
struct Installed {
    std::mutex m;
    std::shared_ptr<const Clock> clock;  // null: the system clock
};
Installed& installed() {
    static auto& i = *new Installed;
    return i;
}

std::shared_ptr<const Clock> installed_clock() {
    static const auto& system = *new std::shared_ptr<const Clock>(std::make_shared<const SystemClock>());
    auto& i = installed();
    std::lock_guard lock(i.m);
    return i.clock ? i.clock : system;
}

// clock() hands out this one object; each call goes to the clock installed at that moment and
// keeps it alive for the call, so a test swapping clocks never leaves a reader dangling.
class CurrentClock final : public Clock {
public:
    std::uint64_t now_unix_seconds() const override { return installed_clock()->now_unix_seconds(); }
    std::optional<LocalDateTime> to_local(std::uint64_t unix_seconds) const override {
        return installed_clock()->to_local(unix_seconds);
    }
};

}  // namespace

const Clock& clock() {
    static const auto& current = *new CurrentClock;
    return current;
}

void set_clock(std::shared_ptr<const Clock> clock) {
    std::shared_ptr<const Clock> old;
    {
        auto& i = installed();
        std::lock_guard lock(i.m);
        old = std::exchange(i.clock, std::move(clock));
    }
    // `old` is released outside the lock, in case its destructor reads the clock.
}

std::string format_hm(int hour, int minute) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d", hour, minute);
    return buf;
}

std::string format_hms(const LocalDateTime& t) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.hour, t.minute, t.second);
    return buf;
}

}  // namespace tallowick::platform
