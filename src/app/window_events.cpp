/*
 * Handles close requests and destruction for all windows. A close request on main always hides it
 * instead. On a problem window during an active session the close is refused and the window goes
 * fullscreen, taking focus only when problem_window_active reports false; any other close
 * proceeds. A problem window destroyed in an active session with a known address is reopened on a
 * counted task thread.
 */
#include "app/window_events.h"

#include "app/problem_windows.h"
#include "app/thread_count.h"
#include "forced_session/console.h"
#include "forced_session/forced_session.h"
#include "runtime/runtime.h"

namespace tallowick {
namespace {

bool session_active(shell::Shell& app) {
    auto session = app.try_state<ForcedSession>();
    return session && session->is_active();
}

}  // namespace

void handle_window_event(shell::Shell& app, shell::Window& window, shell::WindowEvent& event) {
    const std::string& label = window.label();
    using Kind = shell::WindowEvent::Kind;
    if (event.kind == Kind::CloseRequested) {
        if (shell::is_main_window(label)) {
            (void)window.hide();
            event.prevent_close();
        } else if (shell::is_problem_window(label) && session_active(app)) {
            event.prevent_close();
            // A reopening's refused closes must not take the focus from the window the user is in.
            if (!problem_window_active(app)) (void)window.set_focus();
            (void)window.set_fullscreen(true);
            print_line("[Tallowick] Close blocked - session active. Complete the problem or use emergency exit.");
        }
        return;
    }
    if (event.kind == Kind::Destroyed && shell::is_problem_window(label)) {
        auto session = app.try_state<ForcedSession>();
        // Both a running session and a known address are needed; without either, nothing is
        // reopened.
        if (!session || !session->is_active()) return;
        auto url = session->get_current_url();
        if (!url) return;
        print_line("[Tallowick] Window " + label + " destroyed during session - respawning!");
        spawn_counted(CoreThread::Task, [app = app.shared_from_this(), url = *url] { respawn_problem_window(app, url); });
    }
}

}  // namespace tallowick
