/*
 * Runs the session flows. show_problem_window marks a problem pending and raises the main window.
 * handle_problem_completed and handle_emergency_exit both end the session, close the problem
 * windows and reset the main window, but they differ in which saved flags they clear and in what
 * they broadcast. The ForcedSession flag, its address and the tracked window labels are found
 * through the shell's state, and each is guarded by its own lock. A page's report of an emergency
 * hold is judged against the desktop's own timing of the keys.
 */
#include "forced_session/forced_session.h"

#include <chrono>

#include "forced_session/console.h"
#include "settings/app_state.h"

namespace tallowick {

bool ForcedSession::is_active() const {
    std::shared_lock lk(active_mutex_);
    return active_;
}
void ForcedSession::set_active(bool active) {
    std::unique_lock lk(active_mutex_);
    active_ = active;
}
std::optional<std::string> ForcedSession::get_current_url() const {
    std::shared_lock lk(url_mutex_);
    return current_url_;
}
void ForcedSession::set_current_url(std::optional<std::string> url) {
    // The old address is moved out under the lock and is destroyed only after the lock is
    // released.
    std::optional<std::string> old;
    {
        std::unique_lock lk(url_mutex_);
        old = std::exchange(current_url_, std::move(url));
    }
}

std::vector<std::string> LeetcodeWindowTracker::get() const {
    std::lock_guard lk(mutex_);
    return labels_;
}
void LeetcodeWindowTracker::set(std::vector<std::string> labels) {
    std::lock_guard lk(mutex_);
    labels_ = std::move(labels);
}
void LeetcodeWindowTracker::clear() {
    std::lock_guard lk(mutex_);
    labels_.clear();
}

void close_leetcode_windows(shell::Shell& app) {
    // When the shell state holds no tracker, only the single "leetcode" window is closed below.
    if (auto tracker = app.try_state<LeetcodeWindowTracker>()) {
        for (const auto& label : tracker->get()) {
            if (auto w = app.get_window(label)) (void)w->close();
        }
        tracker->clear();
    }
    if (auto w = app.get_window(kSingleProblemWindow)) (void)w->close();
}

bool raise_main_window(shell::Shell& app) {
    auto main = app.get_window(kMainWindow);
    if (!main) return false;
    (void)main->show();
    (void)main->unminimize();
    (void)main->set_focus();
    return true;
}

namespace {

void end_session(shell::Shell& app) {
    if (auto session = app.try_state<ForcedSession>()) {
        session->set_active(false);
        session->set_current_url(std::nullopt);
    }
}

// Hidden, out of full screen and always-on-top, minimizable again; false without "main".
bool reset_main_window(shell::Shell& app) {
    auto main = app.get_window(kMainWindow);
    if (!main) return false;
    (void)main->hide();
    (void)main->set_fullscreen(false);
    (void)main->set_always_on_top(false);
    (void)main->set_minimizable(true);
    return true;
}

}  // namespace

void show_problem_window(shell::Shell& app) {
    (void)set_pending_problem(true);
    (void)set_problem_in_progress(true);
    (void)set_rescheduled_problem(false);
    // The saved flags are set before the window check, so they stay set even when "main" is
    // missing and nothing is broadcast.
    if (!raise_main_window(app)) {
        print_error_line("Main window not found");
        return;
    }
    app.emit(events::kShowProblem, nullptr);
}

void handle_problem_completed(shell::Shell& app) {
    end_session(app);
    (void)set_pending_problem(false);
    (void)set_rescheduled_problem(false);
    (void)mark_problem_completed();
    close_leetcode_windows(app);
    app.emit(events::kProblemCompleted, nullptr);
    reset_main_window(app);
}

std::uint32_t handle_emergency_exit(shell::Shell& app) {
    // A count that could not be saved is reported as 0, and that 0 is also what the event carries.
    auto counted = increment_emergency_exit_count();
    const std::uint32_t count = counted ? *counted : 0;
    end_session(app);
    close_leetcode_windows(app);
    (void)set_pending_problem(false);
    (void)set_rescheduled_problem(false);
    (void)set_problem_in_progress(false);
    // Unlike the completed flow, the event is broadcast only when "main" exists and was reset; the
    // count is returned either way.
    if (reset_main_window(app)) app.emit(events::kEmergencyExitTriggered, count);
    return count;
}

namespace {

// The pages' hold time (10 s), less a margin for the time the key events take to reach a page.
constexpr std::chrono::milliseconds kFullHold{9500};

}  // namespace

bool emergency_hold_seen_whole(shell::Shell& app, const std::string& where) {
    const auto held = app.ctrl_alt_shift_held_for();
    // A missing reading passes. For example, a hold of 9.2 s fails against the 9.5 s threshold,
    // and 9.6 s passes.
    if (!held || *held >= kFullHold) return true;
    print_line("[Tallowick] Emergency exit ignored" + where + ": Ctrl+Alt+Shift were not held throughout");
    return false;
}

}  // namespace tallowick
