#pragma once
// The three tasks that put the Scheduler to work: the 30-second loop, the start-up check for
// problems missed while the program was not running, and the tray's trigger-now task.
#include <memory>
#include <optional>

#include "runtime/runtime.h"
#include "scheduler/scheduler.h"
#include "shell/shell.h"

namespace tallowick {

using SchedulerHandle = std::shared_ptr<runtime::RwLock<Scheduler>>;
using SchedulerWriteGuard = runtime::RwLock<Scheduler>::WriteGuard;

// Ticks on a fixed grid and shows a problem when a slot is due; ends once the shell has exited.
void run_scheduler_loop(std::shared_ptr<shell::Shell> app, SchedulerHandle scheduler);

// Runs under the Scheduler write lock from its first step. The set-up step takes that lock
// before it starts the scheduler loop and hands it over in `held`, so the loop's first due check
// waits for this task; without `held` the task takes the lock itself.
void startup_missed_check_task(std::shared_ptr<shell::Shell> app, SchedulerHandle scheduler,
                               std::shared_ptr<SchedulerWriteGuard> held = nullptr);

// Marks the first untriggered slot and shows a problem.
void trigger_problem_now_task(std::shared_ptr<shell::Shell> app);

}  // namespace tallowick
