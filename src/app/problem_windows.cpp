/*
 * Shows the problem page in always-on-top windows, one full-screen window per monitor or a single
 * window when no monitor is reported, and keeps them that way. An opening closes the earlier
 * problem windows, records the session as active on the new address, and builds windows whose
 * navigation handlers catch page signals. It then starts two watcher threads per new window: one
 * keeps evaluating the page scripts, the other restores fullscreen, topmost state and focus. The
 * tracker ends with the labels opened plus earlier ones still open. A window whose close was
 * refused is kept and sent to the new address if it changed.
 */
#include "app/problem_windows.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "app/navigation.h"
#include "app/service_scripts.h"
#include "app/thread_count.h"
#include "forced_session/console.h"
#include "forced_session/forced_session.h"
#include "platform/url.h"
#include "runtime/runtime.h"
#include "session_storage/session_storage.h"

namespace tallowick {
namespace {

bool contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

// A failure to create the folder is dropped; the path is answered anyway.
std::filesystem::path session_folder() {
    auto dir = session_data_dir();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);  // the build goes ahead without it
    return dir;
}

// The single window is full-screen from its options. Per-monitor windows are built without it and
// are placed, sized and made full-screen after building. Only per-monitor windows get a labeled
// handler.
shell::WindowOptions problem_window_options(shell::Shell& app, const std::string& label, const std::string& url,
                                            const std::filesystem::path& data_dir, bool single, bool focused) {
    shell::WindowOptions o;
    o.label = label;
    o.url = shell::WindowUrl::external(url);
    o.title = kProblemWindowTitle;
    o.decorations = false;
    o.always_on_top = true;
    o.fullscreen = single;
    o.focused = focused;
    o.data_directory = data_dir;
    o.on_navigation = problem_navigation_handler(app, single ? std::nullopt : std::optional<std::string>(label));
    return o;
}

// Each watcher copies the window handle and the timing. The focus watcher holds the shell only
// weakly.
void start_watchers(shell::Shell& app, const shell::WindowPtr& window, const Timing& timing) {
    spawn_counted(CoreThread::Watcher, [window, timing] { inject_problem_scripts(window, timing); });
    std::weak_ptr<shell::Shell> weak = app.shared_from_this();
    spawn_counted(CoreThread::Watcher, [weak, window, timing] { keep_window_focused(weak, window, timing); });
}

// A window kept from before this opening shows the session's new problem when it changed.
void keep_window(const shell::WindowPtr& window, const std::string& url, bool url_changed) {
    if (!url_changed) return;
    // The address is written as a JSON string literal, with non-ASCII escaped and bad UTF-8
    // replaced, so it enters the script as one quoted argument.
    const auto target = nlohmann::json(url).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    (void)window->eval("window.location.replace(" + target + ");");
}

// `opened`, then every other problem window of `earlier` that is still open once the loop has
// carried out the close requests made before.
std::vector<std::string> with_open_windows(shell::Shell& app, std::vector<std::string> opened,
                                           std::vector<std::string> earlier) {
    // The empty task on the loop orders the lookups below after the close requests made before.
    // The single window's label is always looked at, whether or not it was tracked.
    app.run_on_loop([] {});
    earlier.push_back(kSingleProblemWindow);
    for (const auto& label : earlier) {
        if (!contains(opened, label) && app.get_window(label)) opened.push_back(label);
    }
    return opened;
}

}  // namespace

Status open_leetcode_window(shell::Shell& app, const std::string& url) {
    auto session = app.try_state<ForcedSession>();
    auto tracker = app.try_state<LeetcodeWindowTracker>();
    const Timing timing = timing_of(app);
    // `earlier` is read before anything is closed; `track` merges it with whatever this opening
    // managed to open.
    const std::vector<std::string> earlier = tracker ? tracker->get() : std::vector<std::string>{};
    auto track = [&](std::vector<std::string> opened) {
        if (tracker) tracker->set(with_open_windows(app, std::move(opened), earlier));
    };

    // The close comes before the address check, so a bad address still ends with the earlier
    // windows closed and the tracker listing only those still open.
    close_leetcode_windows(app);

    auto parsed = platform::parse_url(url);
    if (!parsed) {
        track({});
        return err(parsed.error());
    }

    const auto earlier_url = session ? session->get_current_url() : std::nullopt;
    // With no session the earlier address is empty, so the address always counts as changed.
    const bool url_changed = earlier_url != url;
    if (session) {
        session->set_active(true);
        session->set_current_url(url);
    }
    const auto data_dir = session_folder();
    // A reopening while the user works in another problem window leaves the focus there.
    const bool take_focus = !problem_window_active(app);

    auto monitors = app.monitors();
    // An error and an empty list both fall back. The old single window is asked to close first so
    // its label is free for the new build.
    if (!monitors || monitors->empty()) {
        print_line("[Tallowick] Monitor detection failed or returned none; falling back to single window.");
        if (auto old = app.get_window(kSingleProblemWindow)) (void)old->close();
        auto built = app.build_window(problem_window_options(app, kSingleProblemWindow, url, data_dir, true, take_focus));
        // A failed build with the old window still open keeps that window, so the opening succeeds
        // with it.
        if (!built) {
            if (auto kept = app.get_window(kSingleProblemWindow)) {
                keep_window(kept, url, url_changed);
                track({kSingleProblemWindow});
                return {};
            }
            track({});
            return err(built.error());
        }
        track({kSingleProblemWindow});
        start_watchers(app, *built, timing);
        return {};
    }

    std::vector<std::string> opened;
    for (std::size_t i = 0; i < monitors->size(); ++i) {
        const auto& monitor = (*monitors)[i];
        // Labels follow monitor order: two monitors give leetcode-0 and leetcode-1.
        const std::string label = "leetcode-" + std::to_string(i);
        if (auto old = app.get_window(label)) (void)old->close();
        auto built = app.build_window(problem_window_options(app, label, url, data_dir, false, take_focus));
        if (!built) {
            // Its close was refused (a session runs): the open window stays in the session.
            if (auto kept = app.get_window(label)) {
                keep_window(kept, url, url_changed);
                opened.push_back(label);
                continue;
            }
            // Any other failed build stops here. Windows already built on earlier monitors stay
            // open and tracked, and monitors after this one get none.
            track(std::move(opened));
            return err(built.error());
        }
        const auto& window = *built;
        (void)window->set_position(monitor.position);
        (void)window->set_size(monitor.size);
        (void)window->set_fullscreen(true);
        start_watchers(app, window, timing);
        opened.push_back(label);
    }
    track(std::move(opened));
    return {};
}

// Waits the respawn delay before looking, then reopens on the session's current address, which may
// differ from `url`.
void respawn_problem_window(std::shared_ptr<shell::Shell> app, std::string url) {
    runtime::sleep_for(timing_of(*app).respawn_delay);
    auto session = app->try_state<ForcedSession>();
    if (!session || !session->is_active()) return;  // the session ended meanwhile: nothing to bring back
    // A newer opening may have moved the session to another problem.
    (void)open_leetcode_window(*app, session->get_current_url().value_or(url));
}

// The scripts are copied into strings once, evaluated after a short first delay, and then again
// every period. The thread ends at the first failed evaluation of the monitor script; the
// emergency script's result is ignored.
void inject_problem_scripts(shell::WindowPtr window, Timing timing) {
    const std::string monitor(scripts::submission_monitor());
    const std::string emergency(scripts::emergency_exit());
    runtime::sleep_for(timing.problem_scripts_first);
    (void)window->eval(monitor);
    (void)window->eval(emergency);
    for (;;) {
        runtime::sleep_for(timing.problem_scripts_period);
        if (!window->eval(monitor)) return;
        (void)window->eval(emergency);
    }
}

namespace {

// The problem windows open now with what the shell knows of them; not the tracker, which an
// opening empties while it builds.
std::vector<std::pair<std::string, shell::WindowStatus>> problem_windows_now(shell::Shell& app) {
    // A window whose status cannot be read is left out.
    std::vector<std::pair<std::string, shell::WindowStatus>> list;
    for (const auto& window : app.windows()) {
        if (!shell::is_problem_window(window->label())) continue;
        if (auto status = window->status()) list.emplace_back(window->label(), *status);
    }
    return list;
}

}  // namespace

bool problem_window_active(shell::Shell& app) {
    const auto windows = problem_windows_now(app);
    return std::any_of(windows.begin(), windows.end(), [](const auto& w) { return w.second.active; });
}

// Answers nothing when any problem window is active. Otherwise it picks the one with the highest
// activated value, the first listed winning ties: values 5 and 9 pick the 9.
std::optional<std::string> problem_window_to_focus(shell::Shell& app) {
    std::optional<std::string> chosen;
    std::uint64_t chosen_activated = 0;
    for (const auto& [label, status] : problem_windows_now(app)) {
        if (status.active) return std::nullopt;
        if (!chosen || status.activated > chosen_activated) {
            chosen = label;
            chosen_activated = status.activated;
        }
    }
    return chosen;
}

// Stops once the window's status can no longer be read or the shell is gone.
void keep_window_focused(std::weak_ptr<shell::Shell> app, shell::WindowPtr window, Timing timing) {
    for (;;) {
        runtime::sleep_for(timing.focus_period);
        auto status = window->status();
        if (!status) return;
        // Only what was lost is asked for again: each request costs the desktop work.
        if (!status->fullscreen) (void)window->set_fullscreen(true);
        if (!status->above) (void)window->set_always_on_top(true);
        // An active window needs no focus request.
        if (status->active) continue;
        auto shell = app.lock();
        if (!shell) return;
        // Only the window chosen by problem_window_to_focus asks for focus, so windows on several
        // monitors do not take it from one another. A refused request ends this watcher.
        if (problem_window_to_focus(*shell) == window->label() && !window->set_focus()) return;
    }
}

}  // namespace tallowick
