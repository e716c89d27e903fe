// A forced session end to end on the headless shell: shown, opened on every monitor, guarded
// against closes, reopened when destroyed, ended by acceptance or by the emergency exit.
#include "app/core_fixture.h"
#include "app/problem_windows.h"
#include "app/service_scripts.h"
#include "platform/fs.h"
#include "platform/test_clock.h"

namespace tallowick::testing {
namespace {

// The problem address most tests open; it is compared with the session's stored address to check
// that the text is kept as given.
constexpr const char* kProblem = "https://leetcode.com/problems/two-sum/";

// Adds to the core fixture the two-monitor opening most tests begin with, and a lookup of window
// ids, which change only when a window is built anew.
class SessionTest : public CoreTest {
protected:
    // Shows the problem before opening it, as the page flow does; the ASSERT inside leaves only
    // this helper, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
    void open_on_two_monitors() {
        shell->set_monitors(two_monitors());
        show_problem_window(*shell);
        ASSERT_TRUE(open_leetcode_window(*shell, kProblem));
    }
    // Expects the label to be open; comparing ids before and after an event tells a kept window
    // from one that was destroyed and rebuilt.
    std::uint64_t id_of(const std::string& label) { return shell->window(label).value().id; }
};

TEST_F(SessionTest, FromShowProblemToAcceptance) {
    // A fixed clock makes the completion time exact, since it is read after a known advance
    // further down.
    clock->set(1'700'000'000);
    start();
    ASSERT_TRUE(shell->user_close("main").value() == false) << "main only hides";

    show_problem_window(*shell);
    auto state = load_app_state();
    EXPECT_TRUE(state.pending_problem);
    EXPECT_TRUE(state.problem_in_progress);
    EXPECT_FALSE(state.rescheduled_problem);
    auto main = shell->window("main").value();
    EXPECT_TRUE(main.visible);
    EXPECT_TRUE(main.focused);
    // Only the show event has been emitted at this point, and it carries no payload.
    EXPECT_EQ(shell->emitted_names(), std::vector<std::string>{"show-problem"});
    EXPECT_TRUE(shell->emitted().front().payload.is_null());

    // The page chose a problem and opens it.
    shell->set_monitors(two_monitors());
    ASSERT_TRUE(open_leetcode_window(*shell, kProblem));
    EXPECT_TRUE(session->is_active());
    EXPECT_EQ(session->get_current_url(), kProblem);
    // Labels follow the order of the listed monitors: leetcode-0 is on the first and leetcode-1 on
    // the second.
    EXPECT_EQ(tracker->get(), (std::vector<std::string>{"leetcode-0", "leetcode-1"}));
    for (std::size_t i = 0; i < 2; ++i) {
        auto w = shell->window("leetcode-" + std::to_string(i)).value();
        EXPECT_EQ(w.options.title, "LeetCode - Solve the Problem!");
        EXPECT_FALSE(w.options.decorations);
        EXPECT_TRUE(w.always_on_top);
        EXPECT_FALSE(w.options.fullscreen) << "full screen is requested after the build";
        EXPECT_TRUE(w.fullscreen);
        EXPECT_EQ(w.position, two_monitors()[i].position);
        EXPECT_EQ(w.size, two_monitors()[i].size);
        EXPECT_EQ(w.options.data_directory, home.data_dir() / "leetcode_session");
        EXPECT_EQ(w.url, kProblem);
        // The opening's first three requests, in this order, place each window on its monitor and
        // only then make it full screen. The expected y is written as 0, so the monitors from
        // two_monitors are taken to start at the top.
        EXPECT_EQ(std::vector<std::string>(w.requests.begin(), w.requests.begin() + 3),
                  (std::vector<std::string>{"set_position(" + std::to_string(two_monitors()[i].position.x) + ",0)",
                                            "set_size(" + std::to_string(two_monitors()[i].size.width) + "," +
                                                std::to_string(two_monitors()[i].size.height) + ")",
                                            "set_fullscreen(true)"}));
    }
    EXPECT_TRUE(std::filesystem::is_directory(home.data_dir() / "leetcode_session"));
    // Two windows, each with a script injector and a focus keeper, give four watcher threads.
    EXPECT_EQ(live_threads(CoreThread::Watcher), 4u);

    // Watchers: both scripts, in order, then again; focus kept.
    ASSERT_TRUE(eventually([&] { return shell->window("leetcode-1")->scripts.size() >= 4; }));
    auto scripts = shell->window("leetcode-1")->scripts;
    EXPECT_EQ(scripts[0], scripts::submission_monitor());
    EXPECT_EQ(scripts[1], scripts::emergency_exit());
    EXPECT_EQ(scripts[2], scripts::submission_monitor());

    // Alt+F4 (in the window the user is in) is refused: the window stays, focused and full
    // screen again.
    ASSERT_TRUE(shell->user_activate("leetcode-0"));
    EXPECT_EQ(shell->user_close("leetcode-0"), false);
    EXPECT_EQ(console.count("[Tallowick] Close blocked - session active. Complete the problem or use emergency exit."), 1u);
    auto refused = shell->window("leetcode-0").value();
    EXPECT_TRUE(refused.focused);
    EXPECT_TRUE(refused.fullscreen);

    // The service accepted: the monitor script signals from leetcode-1.
    const auto before = clock->now_unix_seconds();
    // With before equal to the fixed 1'700'000'000, the stored completion must be 1'700'000'042,
    // which shows the time is read at acceptance.
    clock->advance(42);
    // The false result means the navigation to the tallow-wick address was intercepted rather than
    // carried out. Acceptance ends the session and clears the flags and the tracker.
    EXPECT_EQ(shell->navigate("leetcode-1", "tallow-wick://accepted"), false);
    EXPECT_EQ(console.count("[Tallowick] Navigation intercept (leetcode-1): submission accepted!"), 1u);
    EXPECT_FALSE(session->is_active());
    EXPECT_EQ(session->get_current_url(), std::nullopt);
    state = load_app_state();
    EXPECT_FALSE(state.pending_problem);
    EXPECT_FALSE(state.problem_in_progress);
    EXPECT_FALSE(state.rescheduled_problem);
    EXPECT_EQ(state.last_problem_completed, before + 42);
    EXPECT_EQ(emitted_count("problem-completed"), 1u);
    EXPECT_TRUE(tracker->get().empty());

    // The windows closed and stay closed; their watchers end.
    shell->sync();
    EXPECT_FALSE(window_open("leetcode-0"));
    EXPECT_FALSE(window_open("leetcode-1"));
    // The watchers end only once a request to their window fails, so this waits instead of
    // checking at once.
    EXPECT_TRUE(eventually([] { return live_threads(CoreThread::Watcher) == 0; }, 1000ms));
    // Five respawn delays give any respawn thread room to act. No destroyed-during-session line is
    // logged, so the closes at the session's end do not count as destruction.
    std::this_thread::sleep_for(timing.respawn_delay * 5);
    EXPECT_EQ(shell->window_labels(), std::vector<std::string>{"main"});
    EXPECT_EQ(console.count("[Tallowick] Window leetcode-0 destroyed during session - respawning!"), 0u);
}

TEST_F(SessionTest, CompletionHidesAndResetsMain) {
    start();
    ASSERT_NO_FATAL_FAILURE(open_on_two_monitors());
    // Main is made full screen first so that its reset back to a normal window can be seen.
    ASSERT_TRUE(shell->get_window("main")->set_fullscreen(true));
    handle_problem_completed(*shell);
    auto main = shell->window("main").value();
    EXPECT_FALSE(main.visible);
    EXPECT_FALSE(main.fullscreen);
    EXPECT_FALSE(main.always_on_top);
    EXPECT_TRUE(main.minimizable);
    auto names = shell->emitted_names();
    EXPECT_EQ(names.back(), "problem-completed");
}

TEST_F(SessionTest, DestroyedWindowComesBackWithoutDisturbingTheOthers) {
    start();
    ASSERT_NO_FATAL_FAILURE(open_on_two_monitors());
    const auto kept = id_of("leetcode-0");
    const auto gone = id_of("leetcode-1");

    // crash destroys the window without a close request; this is the path that logs and starts a
    // respawn.
    ASSERT_TRUE(shell->crash("leetcode-1"));
    EXPECT_EQ(console.count("[Tallowick] Window leetcode-1 destroyed during session - respawning!"), 1u);
    // A different id is waited for, because the old leetcode-1 could otherwise still be seen as
    // open.
    ASSERT_TRUE(eventually([&] { return window_open("leetcode-1") && id_of("leetcode-1") != gone; }));
    // Respawns run as task threads; waiting until none is left means the reopening has finished
    // before its result is checked.
    ASSERT_TRUE(eventually([] { return live_threads(CoreThread::Task) == 0; }));

    EXPECT_EQ(id_of("leetcode-0"), kept) << "the open window is kept, not rebuilt";
    auto back = shell->window("leetcode-1").value();
    EXPECT_EQ(back.position, two_monitors()[1].position);
    EXPECT_TRUE(back.fullscreen);
    EXPECT_EQ(tracker->get(), (std::vector<std::string>{"leetcode-0", "leetcode-1"}));
    EXPECT_TRUE(session->is_active());
    // The count is awaited, since the old window's watchers end and the new window's watchers
    // start at their own pace.
    EXPECT_TRUE(eventually([] { return live_threads(CoreThread::Watcher) == 4; }))
        << "the destroyed window's watchers end, new ones run";

    // The session's end closes every one of them, and nothing comes back.
    (void)handle_emergency_exit(*shell);
    ASSERT_TRUE(eventually([&] { return shell->window_labels() == std::vector<std::string>{"main"}; }));
    // Waiting past several respawn delays shows that no window comes back after the exit.
    std::this_thread::sleep_for(timing.respawn_delay * 5);
    EXPECT_EQ(shell->window_labels(), std::vector<std::string>{"main"});
    EXPECT_TRUE(eventually([] { return live_threads(CoreThread::Watcher) == 0; }));
}

TEST_F(SessionTest, SeveralWindowsDestroyedAtOnceAllComeBack) {
    start();
    ASSERT_NO_FATAL_FAILURE(open_on_two_monitors());
    // Two destructions in a row start two respawns. The second reopening must keep the windows the
    // first one built, leaving each label tracked once.
    ASSERT_TRUE(shell->crash("leetcode-0"));
    ASSERT_TRUE(shell->crash("leetcode-1"));
    ASSERT_TRUE(eventually([] { return live_threads(CoreThread::Task) == 0; }));
    EXPECT_TRUE(window_open("leetcode-0"));
    EXPECT_TRUE(window_open("leetcode-1"));
    EXPECT_EQ(tracker->get(), (std::vector<std::string>{"leetcode-0", "leetcode-1"}));
    EXPECT_TRUE(eventually([] { return live_threads(CoreThread::Watcher) == 4; }));
}

TEST_F(SessionTest, SecondOpeningDuringSessionKeepsWindowsAndSendsThemToTheNewProblem) {
    start();
    ASSERT_NO_FATAL_FAILURE(open_on_two_monitors());
    const auto first = id_of("leetcode-0");
    // The tray's trigger shows a problem again: the session and its windows stay as they are.
    show_problem_window(*shell);
    EXPECT_EQ(emitted_count("show-problem"), 2u);
    EXPECT_TRUE(session->is_active());
    EXPECT_EQ(shell->window_labels(), (std::vector<std::string>{"leetcode-0", "leetcode-1", "main"}));
    const std::string next = "https://leetcode.com/problems/add-two-numbers/";
    // With a different address the windows are kept, not rebuilt, and an open window is sent to
    // the new address by an evaluated location replacement.
    ASSERT_TRUE(open_leetcode_window(*shell, next));
    EXPECT_EQ(id_of("leetcode-0"), first);
    EXPECT_EQ(session->get_current_url(), next);
    EXPECT_EQ(tracker->get(), (std::vector<std::string>{"leetcode-0", "leetcode-1"}));
    auto scripts = shell->window("leetcode-0")->scripts;
    EXPECT_NE(std::find(scripts.begin(), scripts.end(), "window.location.replace(\"" + next + "\");"), scripts.end());
    // The same problem again: nothing to navigate.
    const auto evaluations = shell->window("leetcode-1")->scripts.size();
    ASSERT_TRUE(open_leetcode_window(*shell, next));
    scripts = shell->window("leetcode-1")->scripts;
    EXPECT_EQ(std::count(scripts.begin() + static_cast<long>(evaluations), scripts.end(),
                         "window.location.replace(\"" + next + "\");"),
              0);
}

TEST_F(SessionTest, FewerMonitorsLaterStillTracksEveryOpenWindow) {
    start();
    ASSERT_NO_FATAL_FAILURE(open_on_two_monitors());
    // With one monitor listed, a reopening builds only leetcode-0. Yet leetcode-1 is still open,
    // and it must stay tracked so that the session's end closes it.
    shell->set_monitors(std::vector<shell::Monitor>{two_monitors()[0]});
    ASSERT_TRUE(shell->crash("leetcode-0"));
    ASSERT_TRUE(eventually([&] { return window_open("leetcode-0"); }));
    ASSERT_TRUE(eventually([] { return live_threads(CoreThread::Task) == 0; }));
    EXPECT_EQ(tracker->get(), (std::vector<std::string>{"leetcode-0", "leetcode-1"}));
    handle_problem_completed(*shell);
    EXPECT_TRUE(eventually([&] { return shell->window_labels() == std::vector<std::string>{"main"}; }));
}

TEST_F(SessionTest, SingleWindowWhenMonitorsCannotBeListed) {
    start();
    // A listing error and an empty list both lead to the single leetcode window.
    for (auto monitors : {Result<std::vector<shell::Monitor>>(err("no display")),
                          Result<std::vector<shell::Monitor>>(std::vector<shell::Monitor>{})}) {
        shell->set_monitors(monitors);
        ASSERT_TRUE(open_leetcode_window(*shell, kProblem));
        auto w = shell->window("leetcode").value();
        // Unlike the per-monitor windows, the single window is built full screen and gets no
        // placement requests.
        EXPECT_TRUE(w.options.fullscreen);
        EXPECT_TRUE(w.fullscreen);
        EXPECT_TRUE(std::none_of(w.requests.begin(), w.requests.end(), [](const std::string& r) {
            // rfind at position 0 works as a starts-with check on each request.
            return r.rfind("set_position", 0) == 0 || r.rfind("set_size", 0) == 0;
        })) << "no position or size requests for the single window";
        EXPECT_FALSE(window_open("leetcode-0"));
        EXPECT_EQ(tracker->get(), std::vector<std::string>{"leetcode"});
        // Taking the count before the navigation makes the check hold in both rounds; the single
        // window's log line carries no label.
        const auto lines = console.count("[Tallowick] Navigation intercept: emergency exit!");
        EXPECT_EQ(shell->navigate("leetcode", "tallow-wick://emergency-exit"), false);
        EXPECT_EQ(console.count("[Tallowick] Navigation intercept: emergency exit!"), lines + 1);
        // The emergency exit ends each round's session, so the next round opens afresh; the two
        // exits give the count of 2 checked below.
        EXPECT_TRUE(eventually([&] { return !window_open("leetcode"); }));
    }
    EXPECT_EQ(load_app_state().emergency_exit_count, 2u);
}

TEST_F(SessionTest, OneMonitorGivesLeetcodeZeroAndItsRespawn) {
    start();
    // Even a single listed monitor uses the numbered label. Both the window and its respawn sit at
    // that monitor's position, here the second monitor's.
    shell->set_monitors(std::vector<shell::Monitor>{two_monitors()[1]});
    ASSERT_TRUE(open_leetcode_window(*shell, kProblem));
    EXPECT_FALSE(window_open("leetcode"));
    const auto first = id_of("leetcode-0");
    ASSERT_TRUE(shell->crash("leetcode-0"));
    ASSERT_TRUE(eventually([&] { return window_open("leetcode-0") && id_of("leetcode-0") != first; }));
    ASSERT_TRUE(eventually([] { return live_threads(CoreThread::Task) == 0; }));
    EXPECT_EQ(shell->window("leetcode-0")->position, two_monitors()[1].position);
    EXPECT_EQ(tracker->get(), std::vector<std::string>{"leetcode-0"});
}

TEST_F(SessionTest, FailuresOfTheOpening) {
    start();
    // Text that does not parse: the parser's error, no window, the session untouched.
    auto bad = open_leetcode_window(*shell, "not a url");
    ASSERT_FALSE(bad);
    EXPECT_FALSE(bad.error().empty());
    EXPECT_FALSE(session->is_active());
    EXPECT_EQ(shell->windows_built(), 1u);

    // The second window's build fails: its error; the first stays open and tracked.
    shell->set_monitors(two_monitors());
    // The hook receives the request, the window label and the script, and returns an error text to
    // make that request fail.
    shell->set_failure_hook([](const std::string& request, const std::string& label, const std::string&) {
        return request == "build_window" && label == "leetcode-1" ? std::optional<std::string>("out of windows")
                                                                  : std::nullopt;
    });
    // The session is already active when the second build fails, so the first window stays open,
    // tracked and watched by its two threads.
    auto failed = open_leetcode_window(*shell, kProblem);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "out of windows");
    EXPECT_TRUE(window_open("leetcode-0"));
    EXPECT_TRUE(session->is_active());
    EXPECT_EQ(session->get_current_url(), kProblem);
    EXPECT_EQ(tracker->get(), std::vector<std::string>{"leetcode-0"});
    EXPECT_EQ(live_threads(CoreThread::Watcher), 2u);

    // A later bad URL during the session still leaves the open window tracked.
    shell->set_failure_hook(nullptr);
    // A bad address during the session fails without dropping the open window from the tracker.
    ASSERT_FALSE(open_leetcode_window(*shell, "::"));
    EXPECT_EQ(tracker->get(), std::vector<std::string>{"leetcode-0"});
    handle_problem_completed(*shell);
    EXPECT_TRUE(eventually([&] { return !window_open("leetcode-0"); }));
}

TEST_F(SessionTest, StoredAddressIsTheTextAsReceived) {
    start();
    // The capitals in the host are kept, because the address is stored as received and not in a
    // normalized form.
    const std::string text = "https://LeetCode.com/problems/two-sum/";
    ASSERT_TRUE(open_leetcode_window(*shell, text));
    EXPECT_EQ(session->get_current_url(), text);
}

TEST_F(SessionTest, RespawnAfterTheSessionEndedBringsNothingBack) {
    // A short respawn delay lets the completion fall inside the respawn's wait.
    timing.respawn_delay = 100ms;
    start();
    ASSERT_NO_FATAL_FAILURE(open_on_two_monitors());
    ASSERT_TRUE(shell->crash("leetcode-0"));
    handle_problem_completed(*shell);  // within the respawn's wait
    // When the respawn wakes, the session has already ended, so it builds nothing and only main is
    // left.
    ASSERT_TRUE(eventually([] { return live_threads(CoreThread::Task) == 0; }));
    EXPECT_EQ(shell->window_labels(), std::vector<std::string>{"main"});
    EXPECT_FALSE(session->is_active());
}

TEST_F(SessionTest, WatchersEndWithinOnePeriodOfTheirWindow) {
    // The script period is the longer of the two, so it bounds how long the last watcher can take
    // to notice that its window is gone.
    timing.problem_scripts_period = 200ms;
    timing.focus_period = 50ms;
    start();
    shell->set_monitors(std::vector<shell::Monitor>{two_monitors()[0]});
    ASSERT_TRUE(open_leetcode_window(*shell, kProblem));
    ASSERT_TRUE(eventually([&] { return shell->window("leetcode-0")->scripts.size() >= 2; }));
    // The session is ended first so that the user's close is allowed.
    session->set_active(false);
    ASSERT_EQ(shell->user_close("leetcode-0"), true);
    const auto gone_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(eventually([] { return live_threads(CoreThread::Watcher) == 0; }, 5000ms));
    // One script period at most, with room for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - gone_at, timing.problem_scripts_period + 800ms);
}

TEST_F(SessionTest, FailingEvaluationsAndTheWatchers) {
    start();
    shell->set_monitors(std::vector<shell::Monitor>{two_monitors()[0]});
    // The emergency-exit handler never evaluates: the injector goes on.
    shell->set_failure_hook([](const std::string& request, const std::string&, const std::string& script) {
        return request == "eval" && script == scripts::emergency_exit() ? std::optional<std::string>("eval failed")
                                                                         : std::nullopt;
    });
    ASSERT_TRUE(open_leetcode_window(*shell, kProblem));
    ASSERT_TRUE(eventually([&] { return shell->window("leetcode-0")->scripts.size() >= 3; }));
    EXPECT_EQ(live_threads(CoreThread::Watcher), 2u);
    // Now the monitor fails too: the injector ends, the focus keeper goes on.
    shell->set_failure_hook([](const std::string& request, const std::string&, const std::string&) {
        // Once every evaluation fails, the injector ends and only the focus keeper is left.
        return request == "eval" ? std::optional<std::string>("eval failed") : std::nullopt;
    });
    EXPECT_TRUE(eventually([] { return live_threads(CoreThread::Watcher) == 1; }));
    // Focus lost, and the request for it refused: the keeper ends as well.
    shell->set_failure_hook([](const std::string& request, const std::string&, const std::string&) {
        return request == "set_focus" ? std::optional<std::string>("focus failed") : std::nullopt;
    });
    // Losing the focus makes the keeper ask for it. The refused request ends the keeper, while the
    // window itself stays open.
    shell->focus_elsewhere();
    EXPECT_TRUE(eventually([] { return live_threads(CoreThread::Watcher) == 0; }));
    EXPECT_TRUE(window_open("leetcode-0"));
}

// Window requests of `label` since the opening's own (position, size, full screen), without the
// script injector's.
std::vector<std::string> later_requests(HeadlessShell& shell, const std::string& label) {
    // Assumes the window has at least the opening's three requests. Evaluation requests are
    // dropped because the injector adds them throughout.
    auto requests = shell.window(label).value().requests;
    std::vector<std::string> later;
    std::copy_if(requests.begin() + 3, requests.end(), std::back_inserter(later),
                 [](const std::string& r) { return r != "eval"; });
    return later;
}

std::size_t count_of(const std::vector<std::string>& v, const std::string& s) {
    // Occurrences of s in v, as an unsigned count to compare with 0u and 2u.
    return static_cast<std::size_t>(std::count(v.begin(), v.end(), s));
}

TEST_F(SessionTest, ProblemWindowsKeepTheFocusAsOne) {
    start();
    ASSERT_NO_FATAL_FAILURE(open_on_two_monitors());
    // Waits are measured in focus periods, the interval at which the keepers look.
    const auto periods = [&](int n) { std::this_thread::sleep_for(n * timing.focus_period); };
    const auto focused = [&](const std::string& label) { return shell->window(label)->focused; };

    // Nothing lost: the watchers ask for nothing at all.
    periods(10);
    // The window built last holds the focus after the opening; while it does, neither keeper asks
    // for anything.
    EXPECT_TRUE(focused("leetcode-1")) << "the last window built";
    EXPECT_EQ(later_requests(*shell, "leetcode-0"), std::vector<std::string>{});
    EXPECT_EQ(later_requests(*shell, "leetcode-1"), std::vector<std::string>{});

    // The user works on the first monitor: the other window does not take the focus back.
    ASSERT_TRUE(shell->user_activate("leetcode-0"));
    periods(10);
    EXPECT_TRUE(focused("leetcode-0"));
    EXPECT_EQ(later_requests(*shell, "leetcode-1"), std::vector<std::string>{});

    // Another program, then the main window, take the focus: it goes back to the window the user
    // was in, asked for by that window alone.
    for (const bool program : {true, false}) {
        SCOPED_TRACE(program ? "another program" : "the main window");
        if (program) {
            // Focus taken by another program, and then by main, leaves no problem window active.
            // Only leetcode-0, the one active last, asks for it back.
            shell->focus_elsewhere();
        } else {
            ASSERT_TRUE(shell->user_activate("main"));
        }
        ASSERT_TRUE(eventually([&] { return focused("leetcode-0"); }));
        periods(5);
        EXPECT_TRUE(focused("leetcode-0"));
        EXPECT_EQ(count_of(later_requests(*shell, "leetcode-1"), "set_focus"), 0u);
    }
    // Two losses give one focus request each, so a keeper does not repeat a request once the focus
    // is back.
    EXPECT_EQ(count_of(later_requests(*shell, "leetcode-0"), "set_focus"), 2u) << "once each time, no more";

    // Full screen and keep-above are asked for again when lost, each alone.
    shell->drop_window_state("leetcode-1", true, false);
    ASSERT_TRUE(eventually([&] { return shell->window("leetcode-1")->fullscreen; }));
    shell->drop_window_state("leetcode-1", false, true);
    ASSERT_TRUE(eventually([&] { return shell->window("leetcode-1")->always_on_top; }));
    periods(5);
    EXPECT_EQ(later_requests(*shell, "leetcode-1"),
              (std::vector<std::string>{"set_fullscreen(true)", "set_always_on_top(true)"}));
    EXPECT_TRUE(focused("leetcode-0")) << "the focus stayed where it was";
}

// On windows that no watcher looks after, so that none takes the focus back between two looks.
TEST_F(SessionTest, TheFocusGoesBackToTheProblemWindowTheUserWasInLast) {
    // The windows are built directly, with no watchers and no tracker entries, so the choice rests
    // on the windows that exist and the order they were activated in.
    start();
    for (const char* label : {"leetcode-0", "leetcode-1", "leetcode-2"}) {
        shell::WindowOptions o;
        o.label = label;
        ASSERT_TRUE(shell->build_window(o));
    }
    ASSERT_TRUE(shell->user_activate("leetcode-0"));
    ASSERT_TRUE(shell->user_activate("leetcode-1"));
    // The tracker is empty here, as mid-opening: the windows that exist decide.
    ASSERT_TRUE(tracker->get().empty());
    // leetcode-1 is active, so no window is to take the focus.
    EXPECT_EQ(problem_window_to_focus(*shell), std::nullopt) << "a sibling is active";
    shell->focus_elsewhere();
    EXPECT_EQ(problem_window_to_focus(*shell), "leetcode-1") << "the one the user was in last, not the first nor the last built";
}

TEST_F(SessionTest, AReopeningLeavesTheFocusWhereTheUserIs) {
    const auto three = [] {
        auto list = two_monitors();
        auto third = list.back();
        // The third monitor sits to the right of the second: its x is the second's x plus the
        // second's width.
        third.position.x += static_cast<std::int32_t>(third.size.width);
        list.push_back(third);
        return list;
    }();
    start();
    shell->set_monitors(three);
    show_problem_window(*shell);
    ASSERT_TRUE(open_leetcode_window(*shell, kProblem));
    ASSERT_TRUE(shell->user_activate("leetcode-0"));
    shell->focus_elsewhere();
    // Focus lost to another program comes back to leetcode-0, which makes it the window active
    // last.
    ASSERT_TRUE(eventually([&] { return shell->window("leetcode-0")->focused; }));

    // The last monitor's window is destroyed: the reopening's refused closes of the others and
    // the new window leave the focus in leetcode-0.
    const auto before = [&](const std::string& label) { return shell->window(label)->requests.size(); };
    // Only leetcode-1's requests after this point are checked, because its earlier ones include
    // the opening's.
    const std::size_t asked1 = before("leetcode-1");
    // Destroying leetcode-2 starts a reopening. It asks leetcode-0 and leetcode-1 to close and is
    // refused, then builds leetcode-2 anew without moving the focus.
    ASSERT_TRUE(shell->crash("leetcode-2"));
    ASSERT_TRUE(eventually([&] { return window_open("leetcode-2"); }));
    ASSERT_TRUE(eventually([&] { return tracker->get().size() == 3; }));
    // Three focus periods give the keepers, including the new window's keeper, room to take the
    // focus if they were going to.
    std::this_thread::sleep_for(3 * timing.focus_period);
    EXPECT_TRUE(shell->window("leetcode-0")->focused);
    EXPECT_FALSE(shell->window("leetcode-2")->focused);
    const auto later1 = shell->window("leetcode-1")->requests;
    EXPECT_EQ(count_of(std::vector<std::string>(later1.begin() + asked1, later1.end()), "set_focus"), 0u);
    EXPECT_EQ(count_of(shell->window("leetcode-2")->requests, "set_focus"), 0u);
    EXPECT_GE(console.count("[Tallowick] Close blocked - session active. Complete the problem or use emergency exit."),
              2u) << "leetcode-0 and leetcode-1 were asked to close and stayed";
}

TEST_F(SessionTest, OnlyAHoldStillOnCountsAsAnEmergencyExit) {
    using std::chrono::milliseconds;
    // held_for is how long Ctrl+Alt+Shift were held, as the shell reports it. None means the
    // desktop cannot tell, and per the table that still counts as an exit.
    struct Case {
        const char* what;
        std::optional<milliseconds> held_for;
        bool exits;
    };
    const Case cases[] = {
        {"the desktop cannot tell", std::nullopt, true},
        {"held throughout", milliseconds(10'050), true},
        {"released in another window", milliseconds(0), false},
        {"released and pressed again meanwhile", milliseconds(4'000), false},
    };
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case opens its own session, so each starts with freshly built windows and a freshly
        // filled tracker.
        ASSERT_NO_FATAL_FAILURE(open_on_two_monitors());
        const auto count = load_app_state().emergency_exit_count;
        shell->set_ctrl_alt_shift_held_for(c.held_for);
        EXPECT_EQ(shell->navigate("leetcode-0", "tallow-wick://emergency-exit"), false);
        EXPECT_EQ(load_app_state().emergency_exit_count, count + (c.exits ? 1 : 0));
        EXPECT_EQ(session->is_active(), !c.exits);
        EXPECT_EQ(console.count("[Tallowick] Emergency exit ignored (leetcode-0): Ctrl+Alt+Shift were not held "
                                "throughout"),
                  c.exits ? 0u : 1u);
        if (!c.exits) {
            EXPECT_TRUE(window_open("leetcode-0"));
            EXPECT_TRUE(window_open("leetcode-1"));
            handle_problem_completed(*shell);  // the next case starts a session anew
        }
        // The log is cleared so each case counts only its own ignored-exit line. Waiting until
        // only main is left keeps the next opening from finding old windows.
        console.clear();
        ASSERT_TRUE(eventually([&] { return shell->window_labels() == std::vector<std::string>{"main"}; }));
    }
}

TEST_F(SessionTest, EmergencyExit) {
    // With a fixed clock, the unchanged completion time shows that an exit does not count as a
    // completion.
    clock->set(1'700'000'000);
    start();
    ASSERT_NO_FATAL_FAILURE(open_on_two_monitors());
    EXPECT_EQ(shell->navigate("leetcode-0", "tallow-wick://emergency-exit"), false);
    EXPECT_EQ(console.count("[Tallowick] Navigation intercept (leetcode-0): emergency exit!"), 1u);
    auto state = load_app_state();
    EXPECT_EQ(state.emergency_exit_count, 1u);
    EXPECT_FALSE(state.pending_problem);
    EXPECT_FALSE(state.problem_in_progress);
    EXPECT_FALSE(state.rescheduled_problem);
    EXPECT_EQ(state.last_problem_completed, std::nullopt);
    EXPECT_FALSE(session->is_active());
    auto events = shell->emitted();
    ASSERT_EQ(events.back().event, "emergency-exit-triggered");
    // The event's payload is the new exit count.
    EXPECT_EQ(events.back().payload, 1);
    EXPECT_TRUE(eventually([&] { return shell->window_labels() == std::vector<std::string>{"main"}; }));
    // The exit hides main as well as closing the problem windows.
    EXPECT_FALSE(shell->window("main")->visible);

    // A second exit counts on; a state file that cannot be written gives 0, still broadcast.
    EXPECT_EQ(handle_emergency_exit(*shell), 2u);
    // With every state write failing, the handler returns 0 and broadcasts 0. The hook is cleared
    // right away so later steps write normally.
    platform::set_write_failure_hook([](const std::filesystem::path&) { return std::string("disk full"); });
    EXPECT_EQ(handle_emergency_exit(*shell), 0u);
    platform::set_write_failure_hook(nullptr);
    EXPECT_EQ(shell->emitted().back().payload, 0);
    EXPECT_EQ(emitted_count("emergency-exit-triggered"), 3u);
}

TEST_F(SessionTest, FlowsWithoutMain) {
    // Without main, showing logs an error and emits nothing, and an emergency exit emits nothing,
    // yet both still update the stored state. Completion still emits its event.
    start(/*with_main=*/false);
    show_problem_window(*shell);
    EXPECT_EQ(console.err(), std::vector<std::string>{"Main window not found"});
    EXPECT_TRUE(load_app_state().pending_problem);
    EXPECT_TRUE(load_app_state().problem_in_progress);
    EXPECT_EQ(emitted_count("show-problem"), 0u);

    EXPECT_EQ(handle_emergency_exit(*shell), 1u);
    EXPECT_EQ(emitted_count("emergency-exit-triggered"), 0u);
    EXPECT_EQ(load_app_state().emergency_exit_count, 1u);

    handle_problem_completed(*shell);
    EXPECT_EQ(emitted_count("problem-completed"), 1u);
    EXPECT_FALSE(load_app_state().pending_problem);
}

TEST_F(SessionTest, CloseLeetcodeWindowsPassesOverGoneLabelsAndAlwaysClosesLeetcode) {
    start();
    shell::WindowOptions single;
    single.label = "leetcode";
    ASSERT_TRUE(shell->build_window(single));
    // Neither tracked label exists. Closing passes over them, empties the tracker and still closes
    // the untracked single leetcode window.
    tracker->set({"leetcode-0", "leetcode-7"});
    close_leetcode_windows(*shell);
    EXPECT_TRUE(tracker->get().empty());
    EXPECT_FALSE(window_open("leetcode"));
}

}  // namespace
}  // namespace tallowick::testing
