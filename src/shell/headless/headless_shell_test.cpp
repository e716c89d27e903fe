// The headless shell keeps the real shell's rules: the core's tests rely on each of them.
#include "shell/headless/headless_shell.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/fatal.h"

namespace tallowick::shell::headless {
namespace {

using namespace std::chrono_literals;

// External URLs keep the own-pages rule out of these tests, so the first load goes only through
// on_navigation.
WindowOptions named(const std::string& label) {
    WindowOptions o;
    o.label = label;
    o.url = WindowUrl::external("https://example.test/" + label);
    return o;
}

class HeadlessShellTest : public ::testing::Test {
protected:
    // stop ends and joins the loop thread, and it also returns when a test already stopped the
    // shell or never started it.
    ~HeadlessShellTest() override { shell->stop(); }
    std::shared_ptr<HeadlessShell> shell = HeadlessShell::create();
};

TEST_F(HeadlessShellTest, LabelsInUseAreRefusedUntilTheWindowIsGone) {
    shell->start({named("main")});
    auto again = shell->build_window(named("main"));
    ASSERT_FALSE(again);
    EXPECT_NE(again.error().find("main"), std::string::npos);
    ASSERT_TRUE(shell->build_window(named("other")));
    // A close posted before a build of the same label is carried out first.
    ASSERT_TRUE(shell->get_window("other")->close());
    auto rebuilt = shell->build_window(named("other"));
    ASSERT_TRUE(rebuilt);
    // Three ids were handed out: main, the first other and the rebuilt other. The refused second
    // main took none, because enroll checks the label before handing out an id.
    EXPECT_EQ(shell->windows_built(), 3u);
}

TEST_F(HeadlessShellTest, RequestsRunInOrderAndFailOnceTheWindowIsGone) {
    shell->start({});
    auto w = shell->build_window(named("w")).value();
    ASSERT_TRUE(w->set_position({10, 20}));
    ASSERT_TRUE(w->set_size({300, 200}));
    ASSERT_TRUE(w->eval("one"));
    ASSERT_TRUE(w->eval("two"));
    ASSERT_TRUE(w->set_fullscreen(true));
    // window() syncs first, so every posted request has been carried out.
    auto state = shell->window("w").value();
    EXPECT_EQ(state.requests, (std::vector<std::string>{"set_position(10,20)", "set_size(300,200)", "eval", "eval",
                                                        "set_fullscreen(true)"}));
    EXPECT_EQ(state.scripts, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(state.position, (PhysicalPosition{10, 20}));
    EXPECT_TRUE(state.fullscreen);

    ASSERT_TRUE(shell->crash("w"));
    // The crash killed the handle's record, so check refuses before anything is posted.
    EXPECT_FALSE(w->eval("three"));
    EXPECT_FALSE(w->set_focus());
    // A new window under the same label is not the old handle's window.
    ASSERT_TRUE(shell->build_window(named("w")));
    // The old handle still holds the dead record, while get_window hands out a handle to the new
    // one.
    EXPECT_FALSE(w->eval("four"));
    EXPECT_TRUE(shell->get_window("w")->eval("five"));
    EXPECT_EQ(shell->window("w")->scripts, std::vector<std::string>{"five"});
}

TEST_F(HeadlessShellTest, ClosesGoThroughTheWindowEventHandlerOnTheLoop) {
    std::vector<std::string> seen;
    std::atomic<bool> on_loop_only{true};
    std::thread::id loop;
    shell->set_window_event_handler([&](Shell&, Window& w, WindowEvent& e) {
        // The first handler call fixes the loop's thread id, and every later call must come from
        // that thread.
        if (loop == std::thread::id()) loop = std::this_thread::get_id();
        if (std::this_thread::get_id() != loop) on_loop_only = false;
        if (e.kind == WindowEvent::Kind::CloseRequested) {
            seen.push_back("close " + w.label());
            if (w.label() == "kept") e.prevent_close();
        } else if (e.kind == WindowEvent::Kind::Destroyed) {
            seen.push_back("destroyed " + w.label());
            // destroyed clears alive before delivering the event, so the handle refuses the
            // request.
            EXPECT_FALSE(w.eval("x")) << "a destroyed window takes no requests";
        }
    });
    shell->start({named("kept"), named("free")});
    // kept prevents its close and survives, free is destroyed, and an unknown label gives none.
    EXPECT_EQ(shell->user_close("kept"), false);
    EXPECT_EQ(shell->user_close("free"), true);
    EXPECT_EQ(shell->user_close("absent"), std::nullopt);
    // This second close of kept is also prevented; sync makes sure it ran before the crash.
    ASSERT_TRUE(shell->get_window("kept")->close());
    shell->sync();
    // crash skips the close request, so the last two entries are the prevented close and the
    // Destroyed event.
    EXPECT_TRUE(shell->crash("kept"));
    EXPECT_EQ(seen, (std::vector<std::string>{"close kept", "close free", "destroyed free", "close kept",
                                              "destroyed kept"}));
    EXPECT_TRUE(on_loop_only);
}

TEST_F(HeadlessShellTest, NavigationsAskTheWindowsHandler) {
    std::vector<std::string> asked;
    WindowOptions o = named("w");
    o.on_navigation = [&](const std::string& url) {
        asked.push_back(url);
        return url.rfind("blocked:", 0) != 0;
    };
    shell->start({o});
    // build_now posts the first load, so sync lets it reach the handler.
    shell->sync();
    EXPECT_EQ(asked, std::vector<std::string>{"https://example.test/w"}) << "the first load is asked too";
    // A refused navigation leaves the address as it was.
    EXPECT_EQ(shell->navigate("w", "blocked:x"), false);
    EXPECT_EQ(shell->window("w")->url, "https://example.test/w");
    EXPECT_EQ(shell->navigate("w", "https://example.test/next"), true);
    EXPECT_EQ(shell->window("w")->url, "https://example.test/next");
    EXPECT_EQ(shell->navigate("nothing", "https://example.test/"), std::nullopt);
}

TEST_F(HeadlessShellTest, TheWindowOfTheProgramsOwnPagesNeverLeavesThem) {
    WindowOptions o;
    o.label = "main";
    o.url = WindowUrl::app("index.html");
    shell->start({o});
    // window() syncs, so the posted first load has already turned the app URL into the address.
    EXPECT_EQ(shell->window("main")->url, "tallowick://localhost/index.html");
    // The own-pages window refuses external and file addresses, while an address under its own
    // scheme passes.
    EXPECT_EQ(shell->navigate("main", "https://example.test/"), false);
    EXPECT_EQ(shell->navigate("main", "file:///tmp/dropped.html"), false);
    EXPECT_EQ(shell->window("main")->url, "tallowick://localhost/index.html");
    EXPECT_EQ(shell->navigate("main", "tallowick://localhost/index.html#settings"), true);
}

TEST_F(HeadlessShellTest, MonitorsFailuresAndTheTray) {
    shell->start({});
    ASSERT_EQ(shell->monitors()->size(), 1u);
    // From now on monitors() returns this error instead of a list.
    shell->set_monitors(err("no display"));
    ASSERT_FALSE(shell->monitors());
    EXPECT_EQ(shell->monitors().error(), "no display");

    shell->set_failure_hook([](const std::string& request, const std::string& label, const std::string&) {
        if (request == "build_window" && label == "bad") return std::optional<std::string>("refused");
        if (request == "set_focus") return std::optional<std::string>("no focus");
        return std::optional<std::string>();
    });
    auto bad = shell->build_window(named("bad"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "refused");
    auto good = shell->build_window(named("good")).value();
    // set_focus is refused in check, before anything is posted; show passes because the hook
    // returns nothing for it.
    EXPECT_EQ(good->set_focus().error(), "no focus");
    EXPECT_TRUE(good->show());

    std::vector<std::string> chosen;
    TrayOptions tray;
    tray.on_menu_event = [&](Shell&, const std::string& id) { chosen.push_back(id); };
    ASSERT_TRUE(shell->build_tray(tray));
    // choose_tray_item waits for the loop, so the handler has run by the next line.
    shell->choose_tray_item("quit");
    EXPECT_EQ(chosen, std::vector<std::string>{"quit"});
}

TEST_F(HeadlessShellTest, EventsReachNativeListenersOnTheLoopInOrder) {
    std::vector<Json> got;
    // A listener registered before start only runs once the loop serves the posted work.
    shell->listen("ping", [&](const Json& p) { got.push_back(p); });
    shell->start({});
    shell->emit("ping", 1);
    shell->emit("other", 2);
    // An emit from another thread still runs its listener on the loop, after the earlier ones.
    std::thread([&] { shell->emit("ping", 3); }).join();
    shell->sync();
    // other has no listener, so only the pings reach got, while emitted_names shows that the pages
    // saw all three.
    EXPECT_EQ(got, (std::vector<Json>{1, 3}));
    EXPECT_EQ(shell->emitted_names(), (std::vector<std::string>{"ping", "other", "ping"}));
}

TEST_F(HeadlessShellTest, CommandsAnswerFromAnyThreadOnlyForMain) {
    shell->set_command_handler([](Shell&, Invocation call) {
        if (call.command == "echo") {
            // The answer comes from a detached thread after the handler has already returned true,
            // and invoke waits for it.
            std::thread([call] { call.resolve(call.args.dump()); }).detach();
            return true;
        }
        if (call.command == "fail") {
            call.reject("it failed");
            return true;
        }
        return false;
    });
    shell->start({named("main")});
    EXPECT_EQ(shell->invoke("main", "echo", Json{{"b", 1}, {"a", 2}}).value(), R"({"a":2,"b":1})");
    EXPECT_EQ(shell->invoke("main", "fail", Json::object()).error(), "it failed");
    // The handler returns false for unknown commands, and dispatch answers with the not-found
    // text.
    EXPECT_EQ(shell->invoke("main", "missing", Json::object()).error(), "Command missing not found");
    // Only main has a bridge, so this call fails without reaching the handler.
    EXPECT_FALSE(shell->invoke("leetcode-0", "echo", Json::object()));
}

TEST_F(HeadlessShellTest, ExitEndsTheLoopAndEveryRequest) {
    shell->start({named("main")});
    auto main = shell->get_window("main");
    // An exit from another thread makes the loop thread end with this code.
    std::thread([&] { shell->exit(3); }).join();
    EXPECT_EQ(shell->wait_for_exit(3s), 3);
    EXPECT_TRUE(shell->exited());
    EXPECT_FALSE(main->show());
    EXPECT_FALSE(shell->build_window(named("late")));
    // post refuses once exit has been asked for, so run_on_loop reports false without waiting.
    EXPECT_FALSE(shell->run_on_loop([] {}));
    // The loop already ended with 3, so stop returns that instead of its default 0.
    EXPECT_EQ(shell->stop(), 3);
}

TEST_F(HeadlessShellTest, SetUpErrorIsFatal) {
    // With fatal throwing, the setup failure becomes a FatalError that start's thread catches, and
    // the loop ends with 101.
    set_fatal_throws(true);
    shell->set_setup([](Shell&) { return Status(err("no tray")); });
    shell->start({named("main")});
    EXPECT_EQ(shell->wait_for_exit(3s), 101);
    EXPECT_EQ(shell->fatal_text(), "Failed to setup app: no tray");
    set_fatal_throws(false);
}

TEST(ShellRegistry, OneValuePerTypeAndATypeTwiceIsFatal) {
    set_fatal_throws(true);
    auto shell = HeadlessShell::create();
    struct Counter {
        int n = 0;
    };
    // Nothing is registered for the type before manage; after it the same pointer comes back, and
    // a second value of the same type is fatal.
    EXPECT_EQ(shell->try_state<Counter>(), nullptr);
    auto c = std::make_shared<Counter>();
    shell->manage(c);
    EXPECT_EQ(shell->try_state<Counter>(), c);
    try {
        shell->manage(std::make_shared<Counter>());
        ADD_FAILURE() << "registered twice";
    } catch (const FatalError& e) {
        EXPECT_EQ(e.text, "state for type 'tallowick::shell::headless::(anonymous namespace)::"
                          "ShellRegistry_OneValuePerTypeAndATypeTwiceIsFatal_Test::TestBody()::Counter' "
                          "is already being managed");
    }
    set_fatal_throws(false);
}

}  // namespace
}  // namespace tallowick::shell::headless
