#include "scheduler/scheduler.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>

#include "platform/random.h"
#include "settings/app_state.h"

namespace tallowick {
namespace {

constexpr std::int64_t kSpacing = 30;          // minutes between two slots, at least
constexpr std::int64_t kMinutesPerDay = 1440;  // 24:00 and later are not times of the day

// One write per line, so lines from different threads never interleave.
void print_line(std::FILE* stream, const std::string& line) {
    const std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

std::string format_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += '"' + items[i] + '"';
    }
    return out + "]";
}

void generate_for(Scheduler& s, const platform::LocalDate& today) {
    if (s.last_generated_date == today) return;
    s.schedule.clear();

    // 64-bit throughout: hand-edited settings may hold any u32, and no product may wrap.
    std::int64_t n = s.settings.problems_per_day;
    if (!s.settings.enabled || n == 0) {
        s.last_generated_date = today;
        return;
    }
    const std::int64_t start = std::int64_t{s.settings.start_hour} * 60;
    const std::int64_t end = std::int64_t{s.settings.end_hour} * 60;
    if (end <= start) {
        // No date recorded: the next operation tries again and says so again.
        print_line(stderr, "Invalid time range: start must be before end");
        return;
    }
    const std::int64_t window = end - start;
    if (kSpacing * (n - 1) > window) {
        const std::int64_t fit = window / kSpacing + 1;
        char buf[160];
        std::snprintf(buf, sizeof buf,
                      "[Scheduler] Can only fit %" PRId64 " problems (requested %" PRId64
                      ") with 30-min intervals in %" PRId64 " minute window",
                      fit, n, window);
        print_line(stdout, buf);
        n = fit;
    }
    const std::int64_t slack = (window - kSpacing * (n - 1)) / n;

    std::vector<std::int64_t> minutes;
    std::int64_t cur = start;
    for (std::int64_t i = 0; i < n; ++i) {
        // Values only grow, and those at 24:00 or later are dropped anyway: stop drawing there
        // rather than walk billions of slots for a hand-edited count.
        if (cur >= kMinutesPerDay) break;
        const std::int64_t upper = std::min(end - kSpacing * (n - 1 - i), cur + slack);
        if (upper > cur) cur = platform::random_inclusive(cur, upper);
        minutes.push_back(cur);
        cur += kSpacing;
    }

    s.schedule = slots_from_minutes(minutes);
    s.last_generated_date = today;
    std::stable_sort(s.schedule.begin(), s.schedule.end(),
                     [](const ScheduledSlot& a, const ScheduledSlot& b) { return a.minute_of_day() < b.minute_of_day(); });
    print_line(stdout, "Generated schedule for today (30-min spacing): " + format_list(format_slot_times(s.schedule)));
}

// Slots that passed without a due check in their minute: after the last stored check (same
// day), or up to now (the last check was on another day).
template <class Fn>
void for_each_missed(Scheduler& s, const platform::LocalDateTime& now, Fn&& fn) {
    const auto last = load_app_state().last_scheduler_check;
    if (!last) return;
    const auto last_local = platform::clock().to_local(*last);
    if (!last_local) return;  // beyond any date: as if never checked
    const int now_minute = now.minute_of_day();
    const bool same_day = last_local->date == now.date;
    const int last_minute = last_local->minute_of_day();
    for (auto& slot : s.schedule) {
        if (slot.triggered) continue;
        const int m = slot.minute_of_day();
        if (m > now_minute) continue;
        if (same_day && m <= last_minute) continue;  // the check that wrote L had its chance
        fn(slot);
    }
}

}  // namespace

std::vector<ScheduledSlot> slots_from_minutes(const std::vector<std::int64_t>& minutes) {
    std::vector<ScheduledSlot> slots;
    for (const auto m : minutes) {
        if (m < 0 || m >= kMinutesPerDay) continue;
        slots.push_back(ScheduledSlot{static_cast<int>(m / 60), static_cast<int>(m % 60), false});
    }
    return slots;
}

std::vector<std::string> format_slot_times(const std::vector<ScheduledSlot>& slots) {
    std::vector<std::string> out;
    out.reserve(slots.size());
    for (const auto& slot : slots) out.push_back(platform::format_hm(slot.hour, slot.minute));
    return out;
}

void Scheduler::generate_daily_schedule() { generate_for(*this, platform::clock().now_local().date); }

bool Scheduler::check_and_trigger() {
    const auto now = platform::clock().now_local();
    generate_for(*this, now.date);
    if (!settings.enabled) return false;
    if (load_app_state().problem_in_progress) return false;
    (void)mark_scheduler_check();

    const int minute = now.minute_of_day();
    for (auto& slot : schedule) {
        if (!slot.triggered && slot.minute_of_day() == minute) {
            slot.triggered = true;
            print_line(stdout, "Triggering popup at " + platform::format_hms(now));
            return true;
        }
    }
    return false;
}

std::uint64_t Scheduler::count_missed_problems() {
    const auto now = platform::clock().now_local();
    generate_for(*this, now.date);
    if (!settings.enabled) return 0;
    if (load_app_state().rescheduled_problem) {
        print_line(stdout, "[Scheduler] Found rescheduled problem from emergency exit");
        return 1;
    }
    std::uint64_t count = 0;
    for_each_missed(*this, now, [&](ScheduledSlot&) { ++count; });
    if (count > 0) print_line(stdout, "[Scheduler] Found " + std::to_string(count) + " missed problems");
    return count;
}

void Scheduler::mark_missed_as_triggered() {
    const auto now = platform::clock().now_local();
    generate_for(*this, now.date);
    for_each_missed(*this, now, [](ScheduledSlot& slot) {
        slot.triggered = true;
        print_line(stdout, "[Scheduler] Marked missed time " + platform::format_hm(slot.hour, slot.minute) +
                               " as triggered");
    });
    (void)mark_scheduler_check();
}

}  // namespace tallowick
