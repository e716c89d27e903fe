// The table machinery with handlers of the test's own: parameters read in order, strictly by
// JSON type, stopping at the first that fails; names matched exactly; answers and rejections;
// a call whose task cannot start.
#include "commands/command_table.h"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tallowick::commands {
namespace {

using shell::Json;

// Only the state registry is used by the machinery.
class RegistryOnlyShell : public shell::Shell {
public:
    // The overrides that follow do nothing or fail with a fixed text; none of the table's test
    // commands needs a window, monitor or tray.
    void set_command_handler(shell::CommandHandler) override {}
    void set_window_event_handler(shell::WindowEventHandler) override {}
    void set_setup(shell::SetupHook) override {}
    int run(const AppConfig&) override { return 0; }
    void exit(int) override {}
    bool exited() const override { return false; }
    // Work runs inline on the calling thread, so posted work is finished before post returns.
    void post(std::function<void()> work) override { work(); }
    bool run_on_loop(std::function<void()> work) override {
        work();
        return true;
    }
    Result<shell::WindowPtr> build_window(shell::WindowOptions) override { return err("no windows"); }
    shell::WindowPtr get_window(const std::string&) override { return nullptr; }
    std::vector<shell::WindowPtr> windows() override { return {}; }
    Result<std::vector<shell::Monitor>> monitors() override { return err("no monitors"); }
    void emit(const std::string&, const Json&) override {}
    std::uint64_t listen(const std::string&, shell::EventListener) override { return 0; }
    Status build_tray(shell::TrayOptions) override { return err("no tray"); }
    std::optional<std::chrono::milliseconds> ctrl_alt_shift_held_for() override { return std::nullopt; }
    void set_activate_handler(std::function<void(shell::Shell&)>) override {}
};

// ok tells a resolve from a reject; text is compared whole.
struct Reply {
    bool ok = false;
    std::string text;  // compact JSON of a success, or the error text
};

// Calls through dispatch and waits for the one answer.
struct Caller {
    RegistryOnlyShell shell;
    std::span<const Command> table;

    // The promise is shared because std::function needs copyable callables and std::promise cannot
    // be copied; the resolve and reject copies both reach the same promise.
    std::optional<Reply> call(const std::string& name, Json args) {
        auto promise = std::make_shared<std::promise<Reply>>();
        auto future = promise->get_future();
        shell::Invocation inv;
        inv.command = name;
        inv.args = std::move(args);
        inv.window_label = "main";
        inv.resolve = [promise](std::string v) { promise->set_value({true, std::move(v)}); };
        inv.reject = [promise](std::string e) { promise->set_value({false, std::move(e)}); };
        // nullopt means dispatch refused the name, which is kept apart from a rejection.
        // future.get blocks until the task answers, so a command that never answers hangs the
        // test.
        if (!dispatch(table, shell, std::move(inv))) return std::nullopt;
        return future.get();
    }
};

// Handlers run on task threads, so every push goes through note under seen_m.
std::vector<std::string> seen;  // what the handlers were given, in order
std::mutex seen_m;
void note(std::string s) {
    std::lock_guard g(seen_m);
    seen.push_back(std::move(s));
}

// Built once on first use and never freed before exit; the Caller holds only a span into it, so
// the table outlives every call.
const std::vector<Command>& test_table() {
    static const std::vector<Command> table = {
        command("no_params", [] { note("no_params"); return Outcome(Answer::null()); }),
        command("flag", [](bool b) { note(b ? "true" : "false"); return Outcome(Answer{b ? "1" : "0"}); },
                Arg<bool>{"consented"}),
        command("two_strings",
                [](shell::Shell&, std::string a, std::string b) {
                    // For sessionId "a" and cookies é"x, the concatenation is dumped as a JSON
                    // string, which gives "aé\"x" with the quote escaped.
                    note(a + "|" + b);
                    return Outcome(Answer{Json(a + b).dump()});
                },
                App{}, Arg<std::string>{"sessionId"}, Arg<std::string>{"cookies"}),
        command("fails", []() -> Outcome { return err("Failed to do it: because"); }),
        command("needs_scheduler",
                [](SchedulerHandle s) { return Outcome(Answer{s ? "true" : "false"}); }, SchedulerState{}),
    };
    return table;
}

class CommandTable : public ::testing::Test {
protected:
    // The first clear is locked like every push; the table is reassigned per test because each
    // fixture builds a new Caller.
    void SetUp() override {
        std::lock_guard g(seen_m);
        seen.clear();
        caller.table = test_table();
    }
    Caller caller;
};

TEST_F(CommandTable, NamesMatchWholeAndExactly) {
    // Each name differs from "no_params" or "flag" by case, a space, a missing or extra letter, a
    // newline, or by being empty. None must be taken, and no handler may run.
    for (const char* name : {"No_params", "no_params ", " no_params", "no_param", "no_paramsX", "", "flag\n"}) {
        EXPECT_FALSE(caller.call(name, Json::object())) << '"' << name << '"';
    }
    EXPECT_TRUE(seen.empty());
    auto r = caller.call("no_params", Json::object());
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->ok);
    EXPECT_EQ(r->text, "null");
}

TEST_F(CommandTable, ArgumentsAreReadStrictlyInTableOrder) {
    struct Case {
        const char* name;
        Json args;
        bool ok;
        std::string answer;
        std::vector<std::string> seen;
    };
    // Each expected text traces read_param. For example, "Consented" with a capital letter misses
    // in find, so the missing-key text appears, and the string "true" fails is_boolean, so the
    // text uses invalid_type's quoted form.
    const std::vector<Case> cases = {
        {"flag", {{"consented", true}}, true, "1", {"true"}},
        {"flag", {{"consented", false}, {"other", 1}}, true, "0", {"false"}},
        {"flag", Json::object(), false,
         "invalid args `consented` for command `flag`: command flag missing required key consented", {}},
        {"flag", Json::array({true}), false,
         "invalid args `consented` for command `flag`: command flag missing required key consented", {}},
        {"flag", Json(), false,
         "invalid args `consented` for command `flag`: command flag missing required key consented", {}},
        {"flag", {{"Consented", true}}, false,
         "invalid args `consented` for command `flag`: command flag missing required key consented", {}},
        {"flag", {{"consented", "true"}}, false,
         "invalid args `consented` for command `flag`: invalid type: string \"true\", expected a boolean", {}},
        {"flag", {{"consented", 1}}, false,
         "invalid args `consented` for command `flag`: invalid type: integer `1`, expected a boolean", {}},
        {"flag", {{"consented", nullptr}}, false,
         "invalid args `consented` for command `flag`: invalid type: null, expected a boolean", {}},
        {"two_strings", {{"sessionId", "a"}, {"cookies", "é\"x"}}, true, R"("aé\"x")", {"a|é\"x"}},
        {"two_strings", {{"cookies", "c"}}, false,
         "invalid args `sessionId` for command `two_strings`: command two_strings missing required key sessionId", {}},
        // The first bad parameter is reported; the later ones are not looked at.
        {"two_strings", {{"sessionId", 5}, {"cookies", false}}, false,
         "invalid args `sessionId` for command `two_strings`: invalid type: integer `5`, expected a string", {}},
        {"two_strings", {{"sessionId", "a"}, {"cookies", Json::array()}}, false,
         "invalid args `cookies` for command `two_strings`: invalid type: sequence, expected a string", {}},
        {"two_strings", {{"sessionId", "a"}, {"cookies", Json::object()}}, false,
         "invalid args `cookies` for command `two_strings`: invalid type: map, expected a string", {}},
        {"two_strings", {{"sessionId", 1.5}, {"cookies", "c"}}, false,
         "invalid args `sessionId` for command `two_strings`: invalid type: floating point `1.5`, expected a string", {}},
        {"fails", Json::object(), false, "Failed to do it: because", {}},
        {"no_params", "not an object", true, "null", {"no_params"}},
    };
    // seen is emptied before each case so that its expectation covers only that case's call.
    for (const auto& c : cases) {
        {
            std::lock_guard g(seen_m);
            seen.clear();
        }
        auto r = caller.call(c.name, c.args);
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(r->ok, c.ok) << c.name << ' ' << c.args.dump();
        EXPECT_EQ(r->text, c.answer) << c.name << ' ' << c.args.dump();
        // An empty expectation on a failing case proves the handler was never entered.
        EXPECT_EQ(seen, c.seen) << c.name << ' ' << c.args.dump();
    }
}

// The first call is made before any Scheduler is managed, so it must fail with a text naming
// `scheduler` and `needs_scheduler`.
TEST_F(CommandTable, SchedulerIsTakenFromTheRegistry) {
    auto r = caller.call("needs_scheduler", Json::object());
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->ok);
    EXPECT_NE(r->text.find("`scheduler`"), std::string::npos) << r->text;
    EXPECT_NE(r->text.find("`needs_scheduler`"), std::string::npos) << r->text;

    // Once managed, try_state finds the handle; it is non-null, so the handler answers "true".
    caller.shell.manage(std::make_shared<runtime::RwLock<Scheduler>>(UserSettings{}));
    r = caller.call("needs_scheduler", Json::object());
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->ok);
    EXPECT_EQ(r->text, "true");
}

// The handler blocks until release is set after dispatch returns, so a dispatch that ran the
// handler inline would never return.
TEST(CommandDispatch, AnswersAtOnceAndRunsTheCommandOffTheCallingThread) {
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    // It is written on the task thread before resolve sets the promise and is read only after the
    // future's get, which orders the read after the write.
    std::thread::id ran_on;
    const std::vector<Command> table = {command("blocks", [&] {
        ran_on = std::this_thread::get_id();
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return release; });
        return Outcome(Answer::null());
    })};
    RegistryOnlyShell shell;
    std::promise<void> answered;
    shell::Invocation inv;
    inv.command = "blocks";
    inv.resolve = [&](std::string) { answered.set_value(); };
    // Reaching reject here fails the test.
    inv.reject = [](std::string) { ADD_FAILURE(); };
    // The handler blocks until released: dispatch must come back before that.
    EXPECT_TRUE(dispatch(table, shell, std::move(inv)));
    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    answered.get_future().get();
    EXPECT_NE(ran_on, std::this_thread::get_id());
}

// The address space this process has mapped, in bytes.
rlim_t mapped_bytes() {
    // The first field of /proc/self/statm is the total program size in pages; if the file cannot
    // be read, pages stays 0.
    std::ifstream statm("/proc/self/statm");
    rlim_t pages = 0;
    statm >> pages;
    return pages * static_cast<rlim_t>(getpagesize());
}

// Runs in a process of its own: with too little address space left for a thread's stack, a
// call is answered with the failure to start its task, its command does not run, and the
// next call after the squeeze is served as usual.
int call_while_no_thread_can_start() {
    // The counter is atomic because it is incremented on a task thread and read here.
    std::atomic<int> runs{0};
    const std::vector<Command> table = {command("counts", [&] {
        ++runs;
        return Outcome(Answer::null());
    })};
    RegistryOnlyShell shell;
    std::optional<std::string> rejected;
    bool resolved = false;
    shell::Invocation inv;
    inv.command = "counts";
    inv.resolve = [&](std::string) { resolved = true; };
    inv.reject = [&](std::string e) { rejected = std::move(e); };

    rlimit saved{};
    getrlimit(RLIMIT_AS, &saved);
    rlimit squeezed = saved;
    // The original limit is restored right after dispatch so that the checks and the later Caller
    // can start threads again.
    squeezed.rlim_cur = mapped_bytes() + (1 << 20);  // room for the heap, not for an 8 MiB stack
    // A nonzero code here marks a setup failure rather than a wrong dispatch.
    if (setrlimit(RLIMIT_AS, &squeezed) != 0) return std::perror("setrlimit"), 2;
    // dispatch still answers true: the name was found, and only the start failed.
    const bool taken = dispatch(table, shell, std::move(inv));
    setrlimit(RLIMIT_AS, &saved);

    // Exit codes 3 to 6 tell which check failed; the death test accepts only 0.
    if (!taken || resolved || !rejected) return std::fprintf(stderr, "not rejected\n"), 3;
    // rfind at position 0 is a prefix test on the spawn-failure text.
    if (rejected->rfind("failed to spawn thread: ", 0) != 0) return std::fprintf(stderr, "%s\n", rejected->c_str()), 4;
    if (runs != 0) return std::fprintf(stderr, "the command ran\n"), 5;

    // With the limit restored, a fresh call must run the command once, with runs reaching 1, and
    // answer "null".
    Caller caller;
    caller.table = table;
    auto next = caller.call("counts", Json::object());
    if (!next || !next->ok || next->text != "null" || runs != 1) return std::fprintf(stderr, "next call failed\n"), 6;
    return 0;
}

TEST(CommandDispatchDeathTest, ATaskThatCannotStartFailsThatCallAndTheProgramGoesOn) {
    // A fresh process: no cached thread stacks from earlier tests to reuse.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // With the threadsafe style the test binary is started anew and runs only this test. _Exit
    // skips exit handlers and static destructors, so the exit code is exactly the function's
    // result.
    EXPECT_EXIT(std::_Exit(call_while_no_thread_can_start()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tallowick::commands
