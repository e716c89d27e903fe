/*
 * Opens the sign-in window on the site root and starts a watcher thread that keeps injecting the
 * sign-in monitor into it. Any earlier sign-in window is closed first, the window shares the
 * session data directory, and its navigations go to the login handler. The watcher evaluates once
 * after a first wait, then every period until an evaluation fails.
 */
#include "app/signin_window.h"

#include <filesystem>
#include <string>

#include "app/navigation.h"
#include "app/problem_windows.h"
#include "app/service_scripts.h"
#include "app/thread_count.h"
#include "forced_session/forced_session.h"
#include "platform/url.h"
#include "runtime/runtime.h"
#include "session_storage/session_storage.h"

#ifndef TALLOWICK_SITE_ROOT
#define TALLOWICK_SITE_ROOT "https://leetcode.com"
#endif

namespace tallowick {

std::string_view site_root() { return TALLOWICK_SITE_ROOT; }

Status open_leetcode_login_window(shell::Shell& app) {
    if (auto old = app.get_window(kLoginWindow)) (void)old->close();

    const std::string root(site_root());
    auto parsed = platform::parse_url(root);
    // A root that does not parse returns its error; by then the old window is already closed.
    if (!parsed) return err(parsed.error());

    auto data_dir = session_data_dir();
    std::error_code ec;
    std::filesystem::create_directories(data_dir, ec);  // the build goes ahead without it

    shell::WindowOptions o;
    o.label = kLoginWindow;
    o.url = shell::WindowUrl::external(root);
    o.title = kLoginWindowTitle;
    o.inner_size = shell::LogicalSize{1200, 800};
    o.min_inner_size = shell::LogicalSize{800, 600};
    o.center = true;
    o.resizable = true;
    o.decorations = true;
    o.data_directory = data_dir;
    o.on_navigation = login_navigation_handler(app);

    auto built = app.build_window(std::move(o));
    if (!built) return err(built.error());
    spawn_counted(CoreThread::Watcher, [window = *built, timing = timing_of(app)] { inject_signin_script(window, timing); });
    return {};
}

void inject_signin_script(shell::WindowPtr window, Timing timing) {
    const std::string monitor(scripts::signin_monitor());
    runtime::sleep_for(timing.signin_script_first);
    (void)window->eval(monitor);
    for (;;) {
        runtime::sleep_for(timing.signin_script_period);
        if (!window->eval(monitor)) return;
    }
}

}  // namespace tallowick
