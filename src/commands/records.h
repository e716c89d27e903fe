#pragma once
// The records that the commands answer, each with its compact JSON form (keys in field order).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "scheduler/scheduler.h"

namespace tallowick::commands {

// "%H:%M", a blank, then "(done)" for a triggered slot or nothing for a pending one.
std::string format_scheduled_times(const ScheduledSlot& slot);

struct SchedulerStatus {
    std::uint64_t remaining_count = 0;
    std::vector<std::string> scheduled_times;
    bool enabled = false;

    static SchedulerStatus of(const Scheduler& scheduler);
    std::string serialize() const;
};

struct ConsentStatus {
    bool has_consented = false;
    std::optional<std::uint64_t> consent_timestamp;
    std::string serialize() const;
};

struct SignInStatus {
    bool is_signed_in = false;
    std::optional<std::uint64_t> last_checked;
    std::string serialize() const;
};

// A JSON array of strings, in order.
std::string serialize_string_list(const std::vector<std::string>& items);
// A JSON string.
std::string serialize_string(const std::string& text);

}  // namespace tallowick::commands
