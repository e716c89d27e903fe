// Window and session-ending commands, and the two commands that open service windows.
#include <string>

#include "app/problem_windows.h"
#include "app/signin_window.h"
#include "commands/handlers.h"
#include "forced_session/forced_session.h"

namespace tallowick::commands {

Outcome hide_to_tray(shell::Shell& app) {
    auto main = app.get_window("main");
    if (!main) return Answer::null();
    return null_or(main->hide());
}

Outcome hide_main_window(shell::Shell& app) {
    auto main = app.get_window("main");
    if (!main) return Answer::null();
    (void)main->set_fullscreen(false);
    return null_or(main->hide());
}

Outcome disable_always_on_top(shell::Shell& app) {
    auto main = app.get_window("main");
    if (!main) return Answer::null();
    return null_or(main->set_always_on_top(false));
}

Outcome exit_fullscreen(shell::Shell& app) {
    handle_problem_completed(app);
    return Answer::null();
}

// The page ends its hold on this text rather than retrying (frontend/src/session.js).
constexpr const char* kHoldRefused = "Emergency exit refused: Ctrl+Alt+Shift were not held throughout";

// During a session the main window's hold is judged like a problem window's signal: its page
// never sees the keys go up once a problem window has taken the focus back.
Outcome emergency_exit(shell::Shell& app) {
    const auto session = app.try_state<ForcedSession>();
    if (session && session->is_active() && !emergency_hold_seen_whole(app, std::string(" (") + kMainWindow + ")")) {
        return err(kHoldRefused);
    }
    return Answer{std::to_string(handle_emergency_exit(app))};
}

Outcome open_leetcode_window(shell::Shell& app, std::string url) {
    return null_or(tallowick::open_leetcode_window(app, url));
}

Outcome open_leetcode_login_window(shell::Shell& app) { return null_or(tallowick::open_leetcode_login_window(app)); }

}  // namespace tallowick::commands
