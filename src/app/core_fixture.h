#pragma once
// Test fixture of the core's tests: a headless shell with "main", a temporary HOME, the shared
// states registered as run() does, short timings, and the console lines recorded.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/problem_windows.h"
#include "app/thread_count.h"
#include "app/timing.h"
#include "app/window_events.h"
#include "common/fatal.h"
#include "forced_session/console.h"
#include "forced_session/forced_session.h"
#include "platform/autostart.h"
#include "platform/test_home.h"
#include "platform/test_clock.h"
#include "runtime/runtime.h"
#include "scheduler/scheduler.h"
#include "settings/app_state.h"
#include "shell/headless/headless_shell.h"

namespace tallowick::testing {

using namespace std::chrono_literals;
using shell::headless::HeadlessShell;

inline Timing short_timing() {
    Timing t;
    t.scheduler_period = 40ms;
    t.startup_wait = 150ms;
    t.delayed_show = 60ms;
    t.respawn_delay = 20ms;
    t.problem_scripts_first = 10ms;
    t.problem_scripts_period = 30ms;
    t.signin_script_first = 20ms;
    t.signin_script_period = 30ms;
    t.focus_period = 10ms;
    return t;
}

// Polls `done` until it holds or `timeout` has passed; answers its last value.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = 3000ms) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return done();
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

class ConsoleLines {
public:
    ConsoleLines() {
        set_console_sink([this](ConsoleStream s, const std::string& line) {
            std::lock_guard lk(m_);
            (s == ConsoleStream::Out ? out_ : err_).push_back(line);
        });
    }
    ~ConsoleLines() { set_console_sink(nullptr); }
    std::vector<std::string> out() const {
        std::lock_guard lk(m_);
        return out_;
    }
    std::vector<std::string> err() const {
        std::lock_guard lk(m_);
        return err_;
    }
    void clear() {
        std::lock_guard lk(m_);
        out_.clear();
        err_.clear();
    }
    std::size_t count(const std::string& line) const {
        auto o = out();
        return static_cast<std::size_t>(std::count(o.begin(), o.end(), line));
    }

private:
    mutable std::mutex m_;
    std::vector<std::string> out_, err_;
};

class FakeAutostart final : public platform::LaunchAtLogin {
public:
    Result<bool> query = false;
    Status enable_result;
    int enable_calls = 0;
    Result<bool> is_enabled() override { return query; }
    Status enable() override {
        ++enable_calls;
        return enable_result;
    }
};

inline shell::WindowOptions main_window_options() {
    shell::WindowOptions o;
    o.label = "main";
    o.url = shell::WindowUrl::app("index.html");
    o.decorations = false;
    o.center = true;
    o.inner_size = shell::LogicalSize{650, 900};
    return o;
}

inline std::vector<shell::Monitor> two_monitors() {
    return {shell::Monitor{"A", {0, 0}, {1920, 1080}, 1.0}, shell::Monitor{"B", {1920, 0}, {2560, 1440}, 1.0}};
}

// The wall clock of a test that runs the core: UTC at 03:00, outside the default practice
// window, so that the scheduler loop finds no slot due by chance. Tests set their own instant
// through `clock`.
struct NightClock {
    platform::ScopedTimeZone tz{"UTC0"};
    platform::ScopedTestClock clock{platform::unix_from_local(2026, 12, 15, 3, 0, 0)};
};

class CoreTest : public ::testing::Test {
protected:
    CoreTest() {
        set_fatal_throws(true);
        shell->manage(scheduler);
        shell->manage(tracker);
        shell->manage(session);
        shell->set_launch_at_login(autostart);
        shell->set_window_event_handler(handle_window_event);
    }
    ~CoreTest() override {
        shell->stop();
        // Nothing of one test may run on into the next.
        EXPECT_TRUE(eventually([] { return live_threads(CoreThread::Watcher) == 0; })) << "watchers outlived the shell";
        EXPECT_TRUE(eventually([] { return live_threads(CoreThread::Task) == 0; })) << "tasks outlived the shell";
        set_fatal_throws(false);
    }

    // Registers `timing` (tests change it before) and starts the loop with the set-up hook set.
    void start(bool with_main = true) {
        shell->manage(std::make_shared<Timing>(timing));
        std::vector<shell::WindowOptions> windows;
        if (with_main) windows.push_back(main_window_options());
        shell->start(std::move(windows));
    }

    std::size_t emitted_count(const std::string& event) {
        auto names = shell->emitted_names();
        return static_cast<std::size_t>(std::count(names.begin(), names.end(), event));
    }
    bool window_open(const std::string& label) { return shell->window(label).has_value(); }

    // First, so that it outlives the loop's threads.
    NightClock night;
    platform::ScopedTestClock& clock = night.clock;
    platform::ScopedTempHome home;
    ConsoleLines console;
    Timing timing = short_timing();
    std::shared_ptr<HeadlessShell> shell = HeadlessShell::create();
    std::shared_ptr<runtime::RwLock<Scheduler>> scheduler =
        std::make_shared<runtime::RwLock<Scheduler>>(UserSettings{});
    std::shared_ptr<LeetcodeWindowTracker> tracker = std::make_shared<LeetcodeWindowTracker>();
    std::shared_ptr<ForcedSession> session = std::make_shared<ForcedSession>();
    std::shared_ptr<FakeAutostart> autostart = std::make_shared<FakeAutostart>();
};

}  // namespace tallowick::testing
