/*
 * Puts the Scheduler to work from background threads: a periodic loop that shows a problem when a
 * slot falls due, a start-up check for slots passed while the program was down, and an immediate
 * trigger. Every decision reads the saved app state afresh instead of caching it. The loop and the
 * trigger take the Scheduler write lock only around their slot work. The start-up task keeps the
 * lock from its first step to its end, so the loop cannot check a slot before the missed count is
 * made.
 */
#include "app/background_tasks.h"

#include "app/thread_count.h"
#include "app/timing.h"
#include "forced_session/console.h"
#include "forced_session/forced_session.h"
#include "settings/app_state.h"

namespace tallowick {

void run_scheduler_loop(std::shared_ptr<shell::Shell> app, SchedulerHandle scheduler) {
    runtime::Interval interval(timing_of(*app).scheduler_period);
    for (;;) {
        interval.tick();
        if (app->exited()) return;
        // An open problem suspends all checking. A rescheduled problem from an emergency exit
        // comes before the slot check and looks at no slot.
        if (load_app_state().problem_in_progress) continue;
        if (load_app_state().rescheduled_problem) {
            print_line("[Scheduler] Triggering rescheduled problem from emergency exit");
            show_problem_window(*app);
            continue;
        }
        bool due = false;
        {
            // The guard dies at the block's end, so show_problem_window runs without the Scheduler
            // lock.
            auto s = scheduler->write();
            due = s->check_and_trigger();
        }
        if (due) show_problem_window(*app);
    }
}

void startup_missed_check_task(std::shared_ptr<shell::Shell> app, SchedulerHandle scheduler,
                               std::shared_ptr<SchedulerWriteGuard> held) {
    if (!held) held = std::make_shared<SchedulerWriteGuard>(scheduler->write());
    auto& s = **held;
    s.generate_daily_schedule();
    // The wait happens under the lock, so the loop's due checks queue behind it. Clearing the flag
    // afterwards drops one left over from a session that did not end.
    runtime::sleep_for(timing_of(*app).startup_wait);
    (void)set_problem_in_progress(false);
    if (load_app_state().pending_problem) return;  // the set-up step's delayed show takes it

    const auto missed = s.count_missed_problems();
    if (missed == 0) {
        print_line("[Startup] No missed problems");
        return;
    }
    // One missed slot becomes a shown problem, and the lock is released first so the loop can go
    // on. Two or more become a summary instead: the in-progress flag keeps the loop idle while the
    // summary is up.
    if (missed == 1) {
        print_line("[Startup] Triggering single missed problem");
        s.mark_missed_as_triggered();
        held.reset();
        show_problem_window(*app);
        return;
    }
    print_line("[Startup] " + std::to_string(missed) + " missed problems - showing summary");
    (void)set_problem_in_progress(true);
    s.mark_missed_as_triggered();
    (void)set_rescheduled_problem(false);
    raise_main_window(*app);
    app->emit(events::kShowMissedSummary, missed);
}

void trigger_problem_now_task(std::shared_ptr<shell::Shell> app) {
    if (auto scheduler = app->try_state<runtime::RwLock<Scheduler>>()) {
        auto s = scheduler->write();
        // Takes the first untriggered slot in list order, whatever its time. With no slot open, or
        // no Scheduler registered, the problem is shown all the same.
        for (auto& slot : s->schedule) {
            if (!slot.triggered) {
                slot.triggered = true;
                break;
            }
        }
    }
    show_problem_window(*app);
}

}  // namespace tallowick
