// What the core does with the shell's events: navigation signals, window events, the tray, the
// sign-in window and the set-up step.
#include <future>

#include "app/core_fixture.h"
#include "app/navigation.h"
#include "app/service_scripts.h"
#include "app/setup.h"
#include "app/signin_window.h"
#include "app/tray.h"
#include "platform/test_clock.h"

namespace tallowick::testing {
namespace {

// Runs the core's shell-facing handlers against the test shell built by CoreTest, checking console
// lines, emitted events, saved state and counted threads.
class ShellFacingTest : public CoreTest {};

TEST_F(ShellFacingTest, ProblemWindowSignals) {
    struct Case {
        std::string url;
        bool allowed;
        std::string line;  // after "[Tallowick] Navigation intercept" and the label part
        bool exit;
    };
    // By this table the scheme matches in any case and only the exact path "//emergency-exit" is
    // an exit. Any other address in the scheme counts as an accepted submission, even an encoded
    // or differently cased exit or a form without slashes. A longer scheme such as "tallow-wickx"
    // passes through.
    const std::vector<Case> cases = {
        {"https://leetcode.com/problems/two-sum/submissions/", true, "", false},
        {"tallow-wick://accepted", false, ": submission accepted!", false},
        {"TALLOW-WICK://accepted", false, ": submission accepted!", false},
        {"tallow-wick://emergency-exit", false, ": emergency exit!", true},
        {"tallow-wick://Emergency-Exit", false, ": submission accepted!", false},
        {"tallow-wick://emergency%2Dexit", false, ": submission accepted!", false},
        {"tallow-wick://emergency%2dexit", false, ": submission accepted!", false},
        {"tallow-wick://signed-in", false, ": submission accepted!", false},
        {"tallow-wick:accepted", false, ": submission accepted!", false},
        {"tallow-wickx://accepted", true, "", false},
        {"about:blank", true, "", false},
    };
    start();
    for (const auto& c : cases) {
        // Each address is tried with the label "leetcode-1" and with none; with none, the
        // intercept line carries no parenthesised label.
        for (std::optional<std::string> label : {std::optional<std::string>("leetcode-1"), std::optional<std::string>()}) {
            SCOPED_TRACE(c.url + (label ? " in leetcode-1" : " in leetcode"));
            // The session is switched on anew each round because every intercepted address ends
            // it.
            session->set_active(true);
            const auto exits = load_app_state().emergency_exit_count;
            const auto completions = emitted_count("problem-completed");
            auto handler = problem_navigation_handler(*shell, label);
            const auto lines = console.out().size();
            // The handler's result says whether navigation may go on, and intercepted addresses
            // return false.
            EXPECT_EQ(handler(c.url), c.allowed);
            auto out = console.out();
            // An allowed address must print nothing and leave the session running.
            if (c.line.empty()) {
                EXPECT_EQ(out.size(), lines);
                EXPECT_TRUE(session->is_active());
                continue;
            }
            ASSERT_GT(out.size(), lines);
            EXPECT_EQ(out[lines], "[Tallowick] Navigation intercept" + (label ? " (" + *label + ")" : "") + c.line);
            EXPECT_FALSE(session->is_active());
            // An exit adds one to the saved exit count and emits no completion; every other
            // intercept emits exactly one "problem-completed" and leaves the count alone.
            EXPECT_EQ(load_app_state().emergency_exit_count, exits + (c.exit ? 1 : 0));
            EXPECT_EQ(emitted_count("problem-completed"), completions + (c.exit ? 0 : 1));
        }
    }
}

TEST_F(ShellFacingTest, SignInWindowAndItsSignal) {
    // The fake clock's value is what the sign-in later stores as last_checked.
    clock->set(1'750'000'000);
    start();
    ASSERT_TRUE(open_leetcode_login_window(*shell));
    auto w = shell->window("leetcode-login").value();
    EXPECT_EQ(w.options.title, "Sign In to LeetCode");
    EXPECT_EQ(w.options.url.value, TALLOWICK_SITE_ROOT);
    EXPECT_EQ(w.url, TALLOWICK_SITE_ROOT);
    EXPECT_TRUE(w.options.decorations);
    EXPECT_TRUE(w.options.resizable);
    EXPECT_TRUE(w.options.center);
    EXPECT_FALSE(w.options.always_on_top);
    EXPECT_FALSE(w.options.fullscreen);
    EXPECT_EQ(w.options.inner_size->width, 1200);
    EXPECT_EQ(w.options.inner_size->height, 800);
    EXPECT_EQ(w.options.min_inner_size->width, 800);
    EXPECT_EQ(w.options.min_inner_size->height, 600);
    EXPECT_EQ(w.options.data_directory, home.data_dir() / "leetcode_session");
    EXPECT_TRUE(tracker->get().empty());
    // Waits for the watcher's first injection and one periodic one; the first injected script is
    // the sign-in monitor.
    ASSERT_TRUE(eventually([&] { return shell->window("leetcode-login")->scripts.size() >= 2; }));
    EXPECT_EQ(shell->window("leetcode-login")->scripts[0], scripts::signin_monitor());

    // Other signals are not for this window; a new call replaces the window.
    EXPECT_EQ(shell->navigate("leetcode-login", "tallow-wick://accepted"), true);
    // On this window only the exact "//signed-in" address is a signal: these, like the "accepted"
    // one above, navigate on and leave the user signed out.
    EXPECT_EQ(shell->navigate("leetcode-login", "tallow-wick:signed-in"), true);
    EXPECT_EQ(shell->navigate("leetcode-login", "tallow-wick://signed%2Din"), true);
    EXPECT_EQ(shell->navigate("leetcode-login", "tallow-wick://Signed-In"), true);
    EXPECT_FALSE(load_app_state().is_signed_in);
    const auto first = w.id;
    // A second open closes the first window and builds a new one with a new id.
    ASSERT_TRUE(open_leetcode_login_window(*shell));
    EXPECT_NE(shell->window("leetcode-login")->id, first);
    // The old watcher ends when its evaluation on the closed window fails, leaving just the new
    // one.
    EXPECT_TRUE(eventually([] { return live_threads(CoreThread::Watcher) == 1; }));

    // It closes even during a session.
    session->set_active(true);
    // The signal is blocked as a navigation but is acted on even with a session running, and the
    // session stays active.
    EXPECT_EQ(shell->navigate("leetcode-login", "tallow-wick://signed-in"), false);
    EXPECT_EQ(console.count("[Tallowick] Sign-in detected via navigation intercept!"), 1u);
    auto state = load_app_state();
    EXPECT_TRUE(state.is_signed_in);
    EXPECT_EQ(state.last_checked, 1'750'000'000u);
    EXPECT_EQ(shell->emitted_names().back(), "leetcode-signed-in");
    EXPECT_TRUE(shell->emitted().back().payload.is_null());
    EXPECT_TRUE(eventually([&] { return !window_open("leetcode-login"); }));
    EXPECT_TRUE(eventually([] { return live_threads(CoreThread::Watcher) == 0; }));
    EXPECT_TRUE(session->is_active());
}

// A failed build returns the shell's message unchanged, and the function returns before any
// watcher is spawned.
TEST_F(ShellFacingTest, SignInBuildFailureStartsNoWatcher) {
    start();
    shell->set_failure_hook([](const std::string& request, const std::string&, const std::string&) {
        return request == "build_window" ? std::optional<std::string>("no more windows") : std::nullopt;
    });
    auto st = open_leetcode_login_window(*shell);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), "no more windows");
    EXPECT_EQ(live_threads(CoreThread::Watcher), 0u);
}

TEST_F(ShellFacingTest, SignInWatcherEndsOnlyOnARepeatedFailure) {
    start();
    auto evaluations = std::make_shared<std::atomic<int>>(0);
    // The fourth evaluation, the failing one, waits until the watcher has been seen alive after
    // the first three; otherwise a slow test thread could look only after it ended.
    auto looked = std::make_shared<std::promise<void>>();
    // Evaluation 1 fails and is ignored as the watcher's first try, 2 and 3 succeed in the loop,
    // and 4 fails and ends it, so exactly four evaluations happen.
    shell->set_failure_hook([=, seen = looked->get_future().share()](const std::string& request, const std::string&,
                                                                      const std::string&) {
        if (request != "eval") return std::optional<std::string>();
        const int n = ++*evaluations;
        if (n == 4) seen.wait();
        return n == 1 || n > 3 ? std::optional<std::string>("script failed") : std::nullopt;
    });
    ASSERT_TRUE(open_leetcode_login_window(*shell));
    ASSERT_TRUE(eventually([&] { return *evaluations >= 4; }));
    // Checked while evaluation 4 is held back, so the watcher is surely still alive here.
    EXPECT_EQ(live_threads(CoreThread::Watcher), 1u) << "a failing first evaluation is passed over";
    looked->set_value();
    EXPECT_TRUE(eventually([] { return live_threads(CoreThread::Watcher) == 0; })) << "a later failure ends it";
    EXPECT_EQ(evaluations->load(), 4);
    // The watcher never closes the window it watched.
    EXPECT_TRUE(window_open("leetcode-login"));
}

TEST_F(ShellFacingTest, WindowClassesOnClose) {
    struct Case {
        std::string label;
        bool closes_in_session;
        bool closes_idle;
    };
    // By this table every label starting with "leetcode", except "leetcode-login", is a problem
    // window, matched case-sensitively; "main" is never closed, only hidden.
    const std::vector<Case> cases = {
        {"main", false, false},          {"leetcode", false, true},    {"leetcode-0", false, true},
        {"leetcode-12", false, true},    {"leetcodex", false, true},   {"leetcode-login", true, true},
        {"leetcod", true, true},         {"settings", true, true},     {"LeetCode-0", true, true},
    };
    start();
    for (const auto& c : cases) {
        // A session is tried first, so a problem window refused then is still open for the idle
        // round, which closes it.
        for (bool active : {true, false}) {
            SCOPED_TRACE(c.label + (active ? " during a session" : " idle"));
            session->set_active(active);
            // Without an address a destroyed problem window is not reopened, so closing it here
            // spawns no respawn task.
            session->set_current_url(std::nullopt);  // no reopening here
            // Only windows closed by an earlier round need building again.
            if (!window_open(c.label)) {
                shell::WindowOptions o;
                o.label = c.label;
                ASSERT_TRUE(shell->build_window(o));
            }
            const auto blocked = console.count(
                "[Tallowick] Close blocked - session active. Complete the problem or use emergency exit.");
            EXPECT_EQ(shell->user_close(c.label), active ? c.closes_in_session : c.closes_idle);
            const bool refused_problem = shell::is_problem_window(c.label) && active;
            EXPECT_EQ(console.count("[Tallowick] Close blocked - session active. Complete the problem or use "
                                    "emergency exit."),
                      blocked + (refused_problem ? 1 : 0));
            if (c.label == "main") {
                // Main stays but is hidden, in either state.
                EXPECT_FALSE(shell->window("main")->visible);
            }
            // A refused problem window is pulled to the front and made fullscreen.
            if (refused_problem) {
                auto w = shell->window(c.label).value();
                EXPECT_TRUE(w.focused);
                EXPECT_TRUE(w.fullscreen);
            }
        }
    }
}

TEST_F(ShellFacingTest, DestroyedProblemWindowNeedsAnActiveSessionAndAnAddress) {
    start();
    shell::WindowOptions o;
    o.label = "leetcode-0";
    const std::string line = "[Tallowick] Window leetcode-0 destroyed during session - respawning!";
    // One round has a session but no address, the other an address but no session; neither may
    // respawn.
    for (auto [active, url] : {std::pair{true, false}, std::pair{false, true}}) {
        session->set_active(active);
        session->set_current_url(url ? std::optional<std::string>("https://leetcode.com/problems/a/") : std::nullopt);
        ASSERT_TRUE(shell->build_window(o));
        ASSERT_TRUE(shell->crash("leetcode-0"));
    }
    shell::WindowOptions login;
    login.label = "leetcode-login";
    // The sign-in window is not a problem window, so its crash is ignored.
    ASSERT_TRUE(shell->build_window(login));
    ASSERT_TRUE(shell->crash("leetcode-login"));
    EXPECT_EQ(console.count(line), 0u);
    // No respawn task was spawned in any of the three crashes.
    EXPECT_EQ(live_threads(CoreThread::Task), 0u);
}

TEST_F(ShellFacingTest, TrayMenuAndIcon) {
    start();
    ASSERT_TRUE(build_tray(*shell));
    auto tray = shell->tray().value();
    EXPECT_EQ(tray.tooltip, "Tallowick - Stay sharp!");
    ASSERT_EQ(tray.menu.size(), 3u);
    EXPECT_EQ(tray.menu[0].id, "show");
    EXPECT_EQ(tray.menu[0].text, "Show Tallowick");
    EXPECT_EQ(tray.menu[1].id, "trigger");
    EXPECT_EQ(tray.menu[1].text, "Trigger Problem Now");
    EXPECT_EQ(tray.menu[2].id, "quit");
    EXPECT_EQ(tray.menu[2].text, "Quit");
    EXPECT_TRUE(tray.menu_on_left_click);
    EXPECT_EQ(tray.icon.width, 32u);
    EXPECT_EQ(tray.icon.height, 32u);
    // 32 x 32 pixels at 4 bytes each make 4096 bytes.
    EXPECT_EQ(tray.icon.rgba.size(), 32u * 32u * 4u);

    using E = shell::TrayIconEvent;
    // Only a left-button release on a single click raises the main window; presses, other buttons,
    // double clicks and hovering do not.
    const std::vector<std::pair<E, bool>> icon_events = {
        {{E::Kind::Click, E::Button::Left, E::ButtonState::Down}, false},
        {{E::Kind::Click, E::Button::Right, E::ButtonState::Up}, false},
        {{E::Kind::Click, E::Button::Middle, E::ButtonState::Up}, false},
        {{E::Kind::DoubleClick, E::Button::Left, E::ButtonState::Up}, false},
        {{E::Kind::Enter, E::Button::Left, E::ButtonState::Up}, false},
        {{E::Kind::Click, E::Button::Left, E::ButtonState::Up}, true},
    };
    for (const auto& [event, raises] : icon_events) {
        // Hidden first each time so that a raise shows as visible.
        ASSERT_TRUE(shell->get_window("main")->hide());
        shell->tray_icon_event(event);
        EXPECT_EQ(shell->window("main")->visible, raises);
    }
    ASSERT_TRUE(shell->get_window("main")->hide());
    shell->choose_tray_item("show");
    auto main = shell->window("main").value();
    EXPECT_TRUE(main.visible);
    EXPECT_TRUE(main.focused);
    const std::vector<std::string> raise = {"show", "unminimize", "set_focus"};
    // The raise ends with the requests show, unminimize and set_focus, in that order.
    EXPECT_TRUE(std::equal(raise.begin(), raise.end(), main.requests.end() - 3));
    // An unknown item id is ignored.
    shell->choose_tray_item("nothing");
}

TEST_F(ShellFacingTest, QuitIsRefusedDuringASession) {
    start();
    ASSERT_TRUE(build_tray(*shell));
    session->set_active(true);
    shell->choose_tray_item("quit");
    // Every refused quit prints its own line, and the refusal keeps no count of earlier tries.
    shell->choose_tray_item("quit");
    EXPECT_EQ(console.count("[Tallowick] Tray quit blocked - session active"), 2u);
    EXPECT_FALSE(shell->exited());
    session->set_active(false);
    shell->choose_tray_item("quit");
    // Once the session is over, the same item exits with code 0.
    EXPECT_EQ(shell->wait_for_exit(3000ms), 0);
}

TEST_F(ShellFacingTest, EmbeddedIconDecodesAndGarbageDoesNot) {
    auto icon = decode_png_rgba(tray_icon_png());
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->width, 32u);
    EXPECT_EQ(icon->rgba.size(), 32u * 32u * 4u);
    // Index 3 is the alpha byte of the top-left pixel.
    EXPECT_EQ(icon->rgba[3], 0u) << "the corner is transparent";
    const std::uint8_t garbage[] = {1, 2, 3, 4, 5, 6, 7, 8};
    auto bad = decode_png_rgba(garbage);
    ASSERT_FALSE(bad);
    EXPECT_FALSE(bad.error().empty());
    // A PNG cut to its first 100 bytes must also fail, at one of the two read stages.
    auto truncated = decode_png_rgba(tray_icon_png().first(100));
    EXPECT_FALSE(truncated);
}

TEST_F(ShellFacingTest, SetUpAndLaunchAtLogin) {
    struct Case {
        const char* name;
        Result<bool> query;
        Status enable;
        int enable_calls;
        bool line;
    };
    // Traced through setup_app: true skips enabling; false or a failed query calls enable once and
    // prints the line when it succeeds; a failed enable prints nothing, and set-up still builds
    // the tray.
    const std::vector<Case> cases = {
        {"already on", true, Status{}, 0, false},
        {"off", false, Status{}, 1, true},
        {"query fails", Result<bool>(err("unreadable")), Status{}, 1, true},
        {"enabling fails", false, Status(err("read-only")), 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own shell, launch-at-login fake and scheduler, so the counts start at
        // zero.
        auto app = HeadlessShell::create();
        auto fake = std::make_shared<FakeAutostart>();
        fake->query = c.query;
        fake->enable_result = c.enable;
        app->set_launch_at_login(fake);
        app->manage(std::make_shared<Timing>(timing));
        app->manage(std::make_shared<ForcedSession>());
        auto handle = std::make_shared<runtime::RwLock<Scheduler>>(UserSettings{});
        app->set_setup([handle](shell::Shell& a) { return setup_app(a, handle); });
        const auto lines = console.count("[Autostart] Enabled launch at login");
        app->start({main_window_options()});
        EXPECT_EQ(fake->enable_calls, c.enable_calls);
        EXPECT_EQ(console.count("[Autostart] Enabled launch at login"), lines + (c.line ? 1 : 0));
        EXPECT_TRUE(app->tray().has_value());
        app->stop();
        // Stopping the shell must end every counted task, including the scheduler loop that set-up
        // started.
        ASSERT_TRUE(eventually([] { return live_threads(CoreThread::Task) == 0; }));
    }
}

TEST_F(ShellFacingTest, SetUpFailsWithTheTraysErrorAfterStartingTheCheck) {
    // Building the tray fails, which is set-up's only error path.
    shell->set_failure_hook([](const std::string& request, const std::string&, const std::string&) {
        return request == "build_tray" ? std::optional<std::string>("no tray host") : std::nullopt;
    });
    shell->set_setup([s = scheduler](shell::Shell& a) { return setup_app(a, s); });
    start();
    // The shell ends with this code and the set-up error under its prefix.
    EXPECT_EQ(shell->wait_for_exit(3000ms), 101);
    EXPECT_EQ(shell->fatal_text(), "Failed to setup app: no tray host");
    // The start-up check had been started before: it draws today's list.
    EXPECT_TRUE(eventually([&] { return scheduler->read()->last_generated_date.has_value(); }));
}

TEST_F(ShellFacingTest, SubmissionAcceptedEndsTheSessionWithAnyPayload) {
    shell->set_setup([s = scheduler](shell::Shell& a) { return setup_app(a, s); });
    start();
    shell->set_monitors(two_monitors());
    // A null payload and an object payload both end the session the same way.
    for (const shell::Json& payload : {shell::Json(nullptr), shell::Json{{"id", 7}}}) {
        ASSERT_TRUE(open_leetcode_window(*shell, "https://leetcode.com/problems/two-sum/"));
        const auto completions = emitted_count("problem-completed");
        shell->emit("submission-accepted", payload);
        ASSERT_TRUE(eventually([&] { return emitted_count("problem-completed") == completions + 1; }));
        EXPECT_FALSE(session->is_active());
        // Completion closes the problem window, leaving only main.
        EXPECT_TRUE(eventually([&] { return shell->window_labels() == std::vector<std::string>{"main"}; }));
    }
    EXPECT_EQ(console.count("Submission accepted! Auto-completing problem."), 2u);
    // With no session running it still runs the completion flow.
    shell->emit("submission-accepted", nullptr);
    // With no session the listener still prints and emits a completion.
    EXPECT_TRUE(eventually([&] { return console.count("Submission accepted! Auto-completing problem.") == 3; }));
    EXPECT_TRUE(eventually([&] { return emitted_count("problem-completed") == 3; }));
}

}  // namespace
}  // namespace tallowick::testing
