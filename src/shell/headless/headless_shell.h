#pragma once
// The shell contract in-process, without a display: the native core's tests run on it. It keeps
// the rules of the real shell: its own event-loop thread carrying out posted work in order,
// labels in use refused, close requests judged by the window-event handler on the loop,
// destroyed events, navigations through each window's handler. Windows are records whose state
// the tests read; the test hooks below play the user, the desktop and injected failures.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/loop_core.h"

namespace tallowick::shell::headless {

// What a test can read of one window.
struct WindowState {
    std::uint64_t id = 0;  // distinct for every window built, also when a label is reused
    WindowOptions options;  // as built (the navigation handler included)
    std::string url;        // current address; empty until the first load was allowed
    bool visible = false;
    bool minimized = false;
    bool focused = false;
    std::uint64_t activated = 0;  // as WindowStatus::activated
    bool fullscreen = false;
    bool always_on_top = false;
    bool minimizable = true;
    PhysicalPosition position;
    PhysicalSize size;
    std::vector<std::string> scripts;   // evaluated, in order
    std::vector<std::string> requests;  // carried out, in order: "show", "set_focus", "set_fullscreen(true)" ...
};

struct Emitted {
    std::string event;
    Json payload;
};

// Answers an error text to make a request fail, or none to let it proceed. `request` is the
// name of the operation ("build_window", "eval", "set_focus", "build_tray", ...), `label` the
// window's (empty for the tray), `argument` the script for "eval" and empty otherwise.
using FailureHook =
    std::function<std::optional<std::string>(const std::string& request, const std::string& label,
                                             const std::string& argument)>;

class HeadlessShell final : public LoopShell {
public:
    static std::shared_ptr<HeadlessShell> create();
    ~HeadlessShell() override;

    // Shell: what the loop core does not answer
    int run(const AppConfig& config) override;
    Result<std::vector<Monitor>> monitors() override;
    Status build_tray(TrayOptions options) override;
    std::optional<std::chrono::milliseconds> ctrl_alt_shift_held_for() override;

    // Runs the loop on the calling thread with these windows instead of a configuration's.
    int run_windows(std::vector<WindowOptions> windows);
    // Runs the loop on a thread of the shell's own; returns once the set-up hook has run.
    void start(std::vector<WindowOptions> windows);
    // exit(code) if not yet asked for, then waits for the loop thread; gives the exit code.
    int stop(int code = 0);
    // Waits for the loop thread to end by itself (exit asked for by the core).
    std::optional<int> wait_for_exit(std::chrono::milliseconds timeout);

    // --- the desktop and the user
    void set_monitors(Result<std::vector<Monitor>> monitors);
    void set_failure_hook(FailureHook hook);
    // Alt+F4 or the window manager's close: a close request on the loop. Answers whether the
    // window is gone afterwards; none when there was no such window.
    std::optional<bool> user_close(const std::string& label);
    // The window is destroyed without a close request (its process crashed). False when absent.
    bool crash(const std::string& label);
    // The page starts a navigation: the window's handler decides; an allowed one becomes the
    // current address. None when there is no such window.
    std::optional<bool> navigate(const std::string& label, const std::string& url);
    // The user clicks into the window: it becomes the active one. False when absent.
    bool user_activate(const std::string& label);
    // Another program (or the desktop) takes the keyboard focus from all of the shell's windows.
    void focus_elsewhere();
    // The window manager takes full screen and/or keep-above from the window.
    void drop_window_state(const std::string& label, bool fullscreen, bool above);
    // What ctrl_alt_shift_held_for() answers (none at first: the desktop cannot tell).
    void set_ctrl_alt_shift_held_for(std::optional<std::chrono::milliseconds> held);
    // Another start of the program asks for the main window.
    void activate_from_another_start();
    void choose_tray_item(const std::string& id);
    void tray_icon_event(const TrayIconEvent& event);
    // A page call through the bridge of window `label`, answered with the compact JSON text.
    Result<std::string> invoke(const std::string& label, const std::string& command, Json args,
                               std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // --- what the tests read (each call first waits for work already posted to the loop)
    std::optional<WindowState> window(const std::string& label);
    std::vector<std::string> window_labels();
    std::vector<Emitted> emitted();
    std::vector<std::string> emitted_names();
    std::optional<TrayOptions> tray();
    std::uint64_t windows_built() const;
    // The text of a fatal error met on the loop thread (the loop then ended with code 101).
    std::optional<std::string> fatal_text() const;
    // Waits until everything posted before this call has run.
    void sync();

private:
    struct Core;
    explicit HeadlessShell(std::shared_ptr<Core> core);
    std::shared_ptr<Core> core_;
    std::thread loop_thread_;
    std::mutex start_mutex_;
    std::condition_variable started_cv_;
    bool set_up_ = false;
    std::optional<int> exit_code_;
};

}  // namespace tallowick::shell::headless
