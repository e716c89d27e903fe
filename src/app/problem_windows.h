#pragma once
// The problem windows of a forced session: one frameless, full-screen, always-on-top window per
// monitor ("leetcode-{i}"), or one "leetcode" window when the monitors cannot be listed; each
// watched by a script injector and a keep-focused thread until the window is gone.
#include <memory>
#include <optional>
#include <string>

#include "app/timing.h"
#include "common/result.h"
#include "shell/shell.h"

namespace tallowick {

inline constexpr const char* kProblemWindowTitle = "LeetCode - Solve the Problem!";

// Opens the problem page `url` on every monitor and marks the session active with it.
//
// While a session runs, the close requests this makes for problem windows are refused; a window
// that is still open when its label is to be built again is kept (and sent to `url` when the
// session's address changed) instead of failing the opening. The tracker always ends up naming
// every problem window that is open, on success and on failure.
Status open_leetcode_window(shell::Shell& app, const std::string& url);

// Thread body after a problem window was destroyed during a session: waits, then reopens the
// windows with the session's address. Nothing is done when the session ended meanwhile.
void respawn_problem_window(std::shared_ptr<shell::Shell> app, std::string url);

// Watcher bodies; each ends when a request to its window fails (the window is gone).
void inject_problem_scripts(shell::WindowPtr window, Timing timing);
// The session's problem windows keep the focus as one: while one of them is active nothing is
// asked; when none is, only the one the user was in last (else the first tracked) asks for it,
// so that they never take it from each other. Full screen and keep-above are asked for again
// only when the window lost them.
void keep_window_focused(std::weak_ptr<shell::Shell> app, shell::WindowPtr window, Timing timing);
// Of the problem windows open now, the one that is to take the focus back: the one active last
// (else the first by label); none while one of them is the active window.
std::optional<std::string> problem_window_to_focus(shell::Shell& app);
// Whether one of the problem windows open now has the keyboard focus.
bool problem_window_active(shell::Shell& app);


}  // namespace tallowick
