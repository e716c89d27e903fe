#pragma once
// The sign-in window "leetcode-login": the service's site root in an ordinary framed window that
// shares the problem windows' browser profile, watched by the sign-in monitor.
#include <string_view>

#include "app/timing.h"
#include "common/result.h"
#include "shell/shell.h"

namespace tallowick {

inline constexpr const char* kLoginWindowTitle = "Sign In to LeetCode";

// The service's site root this program was built for.
std::string_view site_root();

Status open_leetcode_login_window(shell::Shell& app);

// Watcher body; ends when a repeated evaluation fails (the window is gone).
void inject_signin_script(shell::WindowPtr window, Timing timing);

}  // namespace tallowick
