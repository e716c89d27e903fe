/*
 * Starts the core's background work once the shell's loop is ready, in a fixed order: launch at
 * login, the start-up check, the tray, a pending problem, the scheduler loop, then the submission
 * listener. The write lock handed to the check is taken before the loop is spawned, so the loop
 * cannot run ahead of it.
 */
#include "app/setup.h"

#include "app/thread_count.h"
#include "app/timing.h"
#include "app/tray.h"
#include "common/fatal.h"
#include "forced_session/console.h"
#include "forced_session/forced_session.h"
#include "platform/autostart.h"
#include "settings/app_state.h"

namespace tallowick {

Status setup_app(shell::Shell& app, SchedulerHandle scheduler) {
    auto autostart = app.launch_at_login();
    if (!autostart) fatal("the launch-at-login service is not registered");
    // A failed query counts as off, so enabling is tried; a failed enable only skips the line, and
    // set-up continues.
    if (auto on = autostart->is_enabled(); !on || !*on) {
        if (autostart->enable()) print_line("[Autostart] Enabled launch at login");
    }

    auto self = app.shared_from_this();
    // Taken here, before the loop exists, so the loop's first due check waits for the check.
    auto held = std::make_shared<SchedulerWriteGuard>(scheduler->write());
    spawn_counted(CoreThread::Task, [self, scheduler, held]() mutable { startup_missed_check_task(self, scheduler, std::move(held)); });
    // Drops this function's copy so the task's closure is the only owner, and the lock is released
    // when the check lets it go.
    held.reset();

    if (auto st = build_tray(app); !st) return st;

    if (load_app_state().pending_problem) {
        spawn_counted(CoreThread::Task, [self] { delayed_show_problem(self); });
    }

    spawn_counted(CoreThread::Task, [self, scheduler] { run_scheduler_loop(self, scheduler); });

    std::weak_ptr<shell::Shell> weak = self;
    app.listen(events::kSubmissionAccepted, [weak](const shell::Json& payload) {
        if (auto a = weak.lock()) on_submission_accepted(*a, payload);
    });
    return {};
}

void delayed_show_problem(std::shared_ptr<shell::Shell> app) {
    runtime::sleep_for(timing_of(*app).delayed_show);
    show_problem_window(*app);
}

void on_submission_accepted(shell::Shell& app, const shell::Json&) {
    print_line("Submission accepted! Auto-completing problem.");
    handle_problem_completed(app);
}

}  // namespace tallowick
