#pragma once
// The set-up step the shell runs once its loop is ready, and what it starts.
#include <memory>

#include "app/background_tasks.h"
#include "common/result.h"
#include "shell/shell.h"

namespace tallowick {

// Launch at login, the start-up check, the tray, a pending session resumed, the scheduler loop,
// the "submission-accepted" listener. Its only error is the tray's.
Status setup_app(shell::Shell& app, SchedulerHandle scheduler);

// Thread body: after the delayed-show wait, a new show of a problem.
void delayed_show_problem(std::shared_ptr<shell::Shell> app);

// "submission-accepted", any payload: ends the session as an accepted submission does.
void on_submission_accepted(shell::Shell& app, const shell::Json& payload);

}  // namespace tallowick
