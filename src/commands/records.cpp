/*
 * Builds the compact JSON answers for the command records. Ordered JSON keeps keys in insertion
 * order, so each serialize writes its fields in declaration order, and optional numbers become
 * JSON null when empty. SchedulerStatus::of reads a Scheduler's schedule and settings into a plain
 * record, so the caller can release its lock before serializing.
 */
#include "commands/records.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "platform/clock.h"

namespace tallowick::commands {

namespace {

using Ordered = nlohmann::ordered_json;

// Compact; texts reach here only as valid UTF-8, the replacement is a last resort.
std::string compact(const Ordered& value) { return value.dump(-1, ' ', false, Ordered::error_handler_t::replace); }

// An empty optional gives JSON null, so a status without a timestamp still carries its key, e.g.
// "consent_timestamp":null.
Ordered optional_number(const std::optional<std::uint64_t>& v) { return v ? Ordered(*v) : Ordered(nullptr); }

}  // namespace

std::string format_scheduled_times(const ScheduledSlot& slot) {
    // A triggered slot at 9:30 gives "09:30 (done)"; a pending one gives "09:30 " with the
    // trailing blank kept.
    return platform::format_hm(slot.hour, slot.minute) + " " + (slot.triggered ? "(done)" : "");
}

SchedulerStatus SchedulerStatus::of(const Scheduler& scheduler) {
    SchedulerStatus status;
    // Only untriggered slots are counted, while every slot is listed below. With three slots and
    // one triggered, this gives 2 and three strings.
    status.remaining_count = static_cast<std::uint64_t>(
        std::count_if(scheduler.schedule.begin(), scheduler.schedule.end(), [](const auto& s) { return !s.triggered; }));
    for (const auto& slot : scheduler.schedule) status.scheduled_times.push_back(format_scheduled_times(slot));
    status.enabled = scheduler.settings.enabled;
    return status;
}

std::string SchedulerStatus::serialize() const {
    Ordered o = Ordered::object();
    o["remaining_count"] = remaining_count;
    o["scheduled_times"] = scheduled_times;
    o["enabled"] = enabled;
    return compact(o);
}

std::string ConsentStatus::serialize() const {
    Ordered o = Ordered::object();
    o["has_consented"] = has_consented;
    o["consent_timestamp"] = optional_number(consent_timestamp);
    return compact(o);
}

std::string SignInStatus::serialize() const {
    Ordered o = Ordered::object();
    o["is_signed_in"] = is_signed_in;
    o["last_checked"] = optional_number(last_checked);
    return compact(o);
}

std::string serialize_string_list(const std::vector<std::string>& items) { return compact(Ordered(items)); }

std::string serialize_string(const std::string& text) { return compact(Ordered(text)); }

}  // namespace tallowick::commands
