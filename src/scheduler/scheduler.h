#pragma once
// Today's problem times: drawn at random inside the practice window, at least 30 minutes
// apart, each firing at most once. Every operation runs while the caller holds the
// Scheduler lock for writing.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "settings/user_settings.h"

namespace tallowick {

struct ScheduledSlot {
    int hour = 0;
    int minute = 0;
    bool triggered = false;
    int minute_of_day() const { return hour * 60 + minute; }
    friend bool operator==(const ScheduledSlot&, const ScheduledSlot&) = default;
};

std::vector<ScheduledSlot> slots_from_minutes(const std::vector<std::int64_t>& minutes);
std::vector<std::string> format_slot_times(const std::vector<ScheduledSlot>& slots);

struct Scheduler {
    std::vector<ScheduledSlot> schedule;
    UserSettings settings;
    std::optional<platform::LocalDate> last_generated_date;

    explicit Scheduler(UserSettings s) : settings(std::move(s)) {}

    void generate_daily_schedule();
    bool check_and_trigger();
    std::uint64_t count_missed_problems();
    void mark_missed_as_triggered();
};

}  // namespace tallowick
