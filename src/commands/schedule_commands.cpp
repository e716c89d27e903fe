// Settings, schedule and missed-problem commands.
#include <string>

#include "commands/handlers.h"
#include "commands/records.h"
#include "forced_session/console.h"
#include "forced_session/forced_session.h"
#include "settings/app_state.h"

namespace tallowick::commands {

Outcome get_settings() { return Answer{load_settings().serialize()}; }

Outcome update_settings(UserSettings settings, SchedulerHandle scheduler) {
    // The write lock is held across the save as well, so overlapping calls cannot leave
    // "settings.json" with one call's settings and the Scheduler with another's.
    auto guard = scheduler->write();
    if (auto saved = save_settings(settings); !saved) return err(saved.error());
    guard->settings = std::move(settings);
    guard->last_generated_date.reset();
    guard->generate_daily_schedule();
    return Answer::null();
}

Outcome get_scheduler_status(SchedulerHandle scheduler) {
    SchedulerStatus status;
    {
        auto guard = scheduler->read();
        status = SchedulerStatus::of(*guard);
    }
    return Answer{status.serialize()};
}

Outcome trigger_popup(shell::Shell& app, SchedulerHandle) {
    // No lock: a forced session can be started while the start-up check holds the Scheduler.
    show_problem_window(app);
    return Answer::null();
}

Outcome get_missed_problem_count(SchedulerHandle scheduler) {
    std::uint64_t count = 0;
    {
        auto guard = scheduler->write();  // counting may draw the new day's list
        count = guard->count_missed_problems();
    }
    return Answer{std::to_string(count)};
}

Outcome dismiss_all_missed_problems(SchedulerHandle scheduler) {
    auto guard = scheduler->write();
    guard->mark_missed_as_triggered();
    (void)set_rescheduled_problem(false);
    (void)set_problem_in_progress(false);  // lets the scheduler loop check again
    print_line("[Scheduler] All missed problems dismissed");
    return Answer::null();
}

Outcome catch_up_missed_problem(shell::Shell& app, SchedulerHandle scheduler) {
    {
        auto guard = scheduler->write();
        guard->mark_missed_as_triggered();
    }
    (void)set_rescheduled_problem(false);
    show_problem_window(app);  // never under the Scheduler lock
    return Answer::null();
}

}  // namespace tallowick::commands
