#pragma once
// The one handler of every window event: "main" hides instead of closing, problem windows refuse
// to close while a forced session runs, and a problem window destroyed during a session is
// reopened.
#include "shell/shell.h"

namespace tallowick {

void handle_window_event(shell::Shell& app, shell::Window& window, shell::WindowEvent& event);

}  // namespace tallowick
