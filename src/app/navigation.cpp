/*
 * Turns page-script signals, which arrive as navigations to the signal scheme, into actions: an
 * accepted submission, an emergency exit or a finished sign-in. Each intercept answers true to let
 * a navigation go on and false to refuse it, and any non-signal address goes on. The handler
 * builders parse the target text and look up the shell before calling an intercept. They hold the
 * shell only weakly, so a handler that outlives the application allows everything instead of
 * keeping it alive.
 */
#include "app/navigation.h"

#include "forced_session/console.h"
#include "forced_session/forced_session.h"
#include "settings/app_state.h"

namespace tallowick {
namespace {

bool is_signal(const platform::Url& url) { return url.scheme == kSignalScheme; }

// `where` only tags the console line, for example " (leetcode-1)". Any signal host other than
// emergency-exit counts as an accepted submission. An emergency exit whose hold was not seen whole
// is still refused, but nothing is done.
bool problem_signal(shell::Shell& app, const platform::Url& url, const std::string& where) {
    if (!is_signal(url)) return true;
    if (url.host && *url.host == "emergency-exit") {
        if (!emergency_hold_seen_whole(app, where)) return false;
        print_line("[Tallowick] Navigation intercept" + where + ": emergency exit!");
        (void)handle_emergency_exit(app);
    } else {
        print_line("[Tallowick] Navigation intercept" + where + ": submission accepted!");
        handle_problem_completed(app);
    }
    return false;
}

template <class F>
shell::NavigationHandler parsed(shell::Shell& app, F on_url) {
    // Only the weak handle is captured: the returned handler never keeps the application alive.
    std::weak_ptr<shell::Shell> weak = app.shared_from_this();
    return [weak, on_url](const std::string& text) {
        auto app = weak.lock();
        if (!app) return true;
        auto url = platform::parse_url(text);
        if (!url) return true;
        return on_url(*app, *url);
    };
}

}  // namespace

bool intercept_problem_navigation(shell::Shell& app, const platform::Url& url) {
    return problem_signal(app, url, "");
}

bool intercept_labeled_problem_navigation(shell::Shell& app, const std::string& label, const platform::Url& url) {
    return problem_signal(app, url, " (" + label + ")");
}

// Only the signed-in host acts here; other signal hosts pass like any address. The flag is saved
// and the event emitted before the login window is closed.
bool intercept_login_navigation(shell::Shell& app, const platform::Url& url) {
    if (!is_signal(url) || !url.host || *url.host != "signed-in") return true;
    print_line("[Tallowick] Sign-in detected via navigation intercept!");
    (void)set_signed_in(true);
    app.emit(events::kLeetcodeSignedIn, nullptr);
    if (auto w = app.get_window(kLoginWindow)) (void)w->close();
    return false;
}

// Without a label the single window's intercept is used; with one, the label is copied into the
// handler for its console lines.
shell::NavigationHandler problem_navigation_handler(shell::Shell& app, std::optional<std::string> label) {
    if (!label) return parsed(app, [](shell::Shell& a, const platform::Url& u) { return intercept_problem_navigation(a, u); });
    return parsed(app, [label = *label](shell::Shell& a, const platform::Url& u) {
        return intercept_labeled_problem_navigation(a, label, u);
    });
}

shell::NavigationHandler login_navigation_handler(shell::Shell& app) {
    return parsed(app, [](shell::Shell& a, const platform::Url& u) { return intercept_login_navigation(a, u); });
}

}  // namespace tallowick
