#pragma once
// Every wall-clock fact of the program comes through here, so tests can set any instant,
// local date and time zone.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tallowick::platform {

struct LocalDate {
    int year = 0, month = 0, day = 0;  // month 1-12, day 1-31
    friend bool operator==(const LocalDate&, const LocalDate&) = default;
};

struct LocalDateTime {
    LocalDate date;
    int hour = 0, minute = 0, second = 0;
    int minute_of_day() const { return hour * 60 + minute; }
};

class Clock {
public:
    virtual ~Clock() = default;
    // Whole seconds since 1970-01-01 00:00:00 UTC, fraction dropped; 0 before 1970.
    virtual std::uint64_t now_unix_seconds() const = 0;
    // The local date and time of a Unix instant, with the offset in force at that instant;
    // none when the instant cannot be represented.
    virtual std::optional<LocalDateTime> to_local(std::uint64_t unix_seconds) const = 0;

    LocalDateTime now_local() const;
};

// The system clock with the process's time zone (honours TZ).
class SystemClock : public Clock {
public:
    std::uint64_t now_unix_seconds() const override;
    std::optional<LocalDateTime> to_local(std::uint64_t unix_seconds) const override;
};

// The clock everything uses; tests install their own (nullptr restores the system clock).
const Clock& clock();
void set_clock(std::shared_ptr<const Clock> clock);

// "%H:%M" / "%H:%M:%S" style formatting of a local time.
std::string format_hm(int hour, int minute);
std::string format_hms(const LocalDateTime& t);

}  // namespace tallowick::platform
