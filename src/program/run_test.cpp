// run() on the headless shell: what exists once the loop is ready, and how the program ends.
#include "program/run.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "app/core_fixture.h"
#include "config/app_config.h"
#include "platform/folder_lock.h"
#include "platform/fs.h"
#include "platform/test_files.h"
#include "settings/user_settings.h"

namespace tallowick::testing {
namespace {

class RunTest : public ::testing::Test {
protected:
    // Fatal errors throw for the fixture's lifetime so a test can catch them, as
    // AStateRegisteredTwiceIsFatal does.
    RunTest() { set_fatal_throws(true); }
    ~RunTest() override {
        // The shell is stopped and the task threads are awaited before fatal errors stop throwing.
        shell->stop();
        EXPECT_TRUE(eventually([] { return live_threads(CoreThread::Task) == 0; }));
        set_fatal_throws(false);
    }
    RunOptions options() {
        RunOptions o;
        o.timing = short_timing();
        o.make_config = [] {
            AppConfig c;
            c.windows.push_back(main_window_options());
            return c;
        };
        // The fake autostart counts calls instead of writing an autostart entry.
        o.launch_at_login = autostart;
        return o;
    }

    NightClock night;  // first, so that it outlives the program's threads
    platform::ScopedTempHome home;
    ConsoleLines console;
    std::shared_ptr<FakeAutostart> autostart = std::make_shared<FakeAutostart>();
    // Declared last, so the shell is destroyed first, before the fake autostart, console capture,
    // temporary home and clock.
    std::shared_ptr<HeadlessShell> shell = HeadlessShell::create();
};

TEST_F(RunTest, FirstStartUntilQuit) {
    int code = -1;
    std::thread program([&] { code = run(*shell, options()); });
    // run() blocks in the shell's loop on its own thread, so the test waits for the tray as the
    // sign that the loop is ready.
    ASSERT_TRUE(eventually([&] { return shell->tray().has_value(); }));

    auto written = platform::read_text_file(home.config_dir() / "settings.json");
    ASSERT_TRUE(written) << "defaults written at start";
    EXPECT_EQ(*written, serialize_settings_pretty(UserSettings{}).value());
    auto scheduler = shell->try_state<runtime::RwLock<Scheduler>>();
    ASSERT_NE(scheduler, nullptr);
    EXPECT_NE(shell->try_state<LeetcodeWindowTracker>(), nullptr);
    ASSERT_NE(shell->try_state<ForcedSession>(), nullptr);
    EXPECT_FALSE(shell->try_state<ForcedSession>()->is_active());
    EXPECT_EQ(scheduler->read()->settings, UserSettings{});
    EXPECT_TRUE(shell->window("main").has_value());
    EXPECT_EQ(autostart->enable_calls, 1);
    EXPECT_EQ(shell->user_close("main"), false) << "the window-event handler is installed";
    EXPECT_EQ(shell->invoke("main", "no_such_command", shell::Json::object()).error(),
              "Command no_such_command not found");

    // Quitting from the tray ends the loop; join then waits for run() to store its exit code.
    shell->choose_tray_item("quit");
    program.join();
    EXPECT_EQ(code, 0);
}

TEST_F(RunTest, AnotherStartAsksForTheMainWindow) {
    int code = -1;
    std::thread program([&] { code = run(*shell, options()); });
    ASSERT_TRUE(eventually([&] { return shell->tray().has_value(); }));
    // Closing the main window only hides it; activation from another start must show and focus it
    // again.
    ASSERT_EQ(shell->user_close("main"), false);
    ASSERT_FALSE(shell->window("main")->visible);
    shell->activate_from_another_start();
    auto main = shell->window("main").value();
    EXPECT_TRUE(main.visible);
    EXPECT_TRUE(main.focused);
    shell->choose_tray_item("quit");
    program.join();
    EXPECT_EQ(code, 0);
}

TEST_F(RunTest, FilesLockedByAnotherProcessEndTheStart) {
    // The lock is taken in the fixture's config folder before run(), so run() finds it held and
    // returns 0 at once on this thread, without building a window or writing settings.
    const auto other = platform::FolderLock::take_in(home.config_dir());
    ASSERT_EQ(other.outcome(), platform::FolderLock::Outcome::Held);
    EXPECT_EQ(run(*shell, options()), 0);
    EXPECT_EQ(console.out(), std::vector<std::string>{"[Tallowick] Another Tallowick is running for this user; "
                                                      "this start ends."});
    EXPECT_FALSE(std::filesystem::exists(home.config_dir() / "settings.json")) << "no file read or written";
    EXPECT_EQ(shell->windows_built(), 0u);
}

TEST_F(RunTest, ALockFileThatCannotBeOpenedIsSaidAndTheStartGoesOn) {
    // A directory at the lock file's path cannot be opened as a file, which gives the Unavailable
    // outcome with a cause; the start continues, and the warning is the first console line.
    std::filesystem::create_directories(home.config_dir() / "tallowick.lock");
    int code = -1;
    std::thread program([&] { code = run(*shell, options()); });
    ASSERT_TRUE(eventually([&] { return shell->tray().has_value(); }));
    shell->choose_tray_item("quit");
    program.join();
    EXPECT_EQ(code, 0);
    const auto lines = console.out();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "[Tallowick] Cannot lock " + (home.config_dir() / "tallowick.lock").string() +
                                 ": Is a directory; a second start will not be stopped.");
}

TEST_F(RunTest, LeftoversOfAnInterruptedKeyCreationAreSweptAtStart) {
    // A kill between the key's link and the removal of its temporary name leaves a second name.
    const pid_t dead = ::fork();
    if (dead == 0) ::_exit(0);
    ::waitpid(dead, nullptr, 0);
    const auto leftover = home.data_dir() / (".tallowick." + std::to_string(dead) + ".0123456789abcdef.tmp");
    platform::write_file(home.data_dir() / "protection.key", std::string(32, 'k'));
    // The leftover is a hard link to the key, so the sweep must remove only the extra name while
    // the key's 32 bytes survive unchanged.
    std::filesystem::create_hard_link(home.data_dir() / "protection.key", leftover);

    std::thread program([&] { (void)run(*shell, options()); });
    ASSERT_TRUE(eventually([&] { return shell->tray().has_value(); }));
    EXPECT_FALSE(std::filesystem::exists(leftover));
    EXPECT_EQ(platform::read_file(home.data_dir() / "protection.key"), std::string(32, 'k'));
    shell->choose_tray_item("quit");
    program.join();
}

TEST_F(RunTest, AStateRegisteredTwiceIsFatal) {
    // Registering ForcedSession before run() makes run's own registration the second one; with
    // fatal errors throwing, run() ends in a FatalError instead of entering the loop.
    shell->manage(std::make_shared<ForcedSession>());
    try {
        (void)run(*shell, options());
        ADD_FAILURE() << "run went on";
    } catch (const FatalError& e) {
        EXPECT_EQ(e.text, "state for type 'tallowick::ForcedSession' is already being managed");
    }
}

}  // namespace
}  // namespace tallowick::testing
