/*
 * Starts the program in a fixed order. It takes the per-user folder lock and ends with code 0 if
 * another instance holds it. It then sweeps leftover temporary files from the data folder and
 * loads the settings into a shared scheduler. Next it installs the given or default collaborators,
 * registers the shared states and handlers with the shell, and hands control to the shell's loop.
 * The scheduler handle is both registered as a state and captured by the setup callback.
 */
#include "program/run.h"

#include "app/background_tasks.h"
#include "app/setup.h"
#include "app/window_events.h"
#include "commands/commands.h"
#include "config/app_config.h"
#include "forced_session/console.h"
#include "forced_session/forced_session.h"
#include "platform/autostart.h"
#include "platform/dirs.h"
#include "platform/folder_lock.h"
#include "platform/fs.h"
#include "settings/user_settings.h"

namespace tallowick {

int run(shell::Shell& shell, RunOptions options) {
    // Before any file is read: two cores on one set of files lose each other's updates.
    const auto lock = platform::FolderLock::take();
    if (lock.outcome() == platform::FolderLock::Outcome::HeldByOther) {
        print_line("[Tallowick] Another Tallowick is running for this user; this start ends.");
        return 0;
    }
    // An Unavailable lock with a cause is only warned about and the start goes on; with an empty
    // cause nothing is printed.
    if (lock.outcome() == platform::FolderLock::Outcome::Unavailable && !lock.cause().empty()) {
        print_line("[Tallowick] Cannot lock " + lock.cause() + "; a second start will not be stopped.");
    }
    // Leftovers of writes a kill interrupted; the key's folder is written to only once.
    if (auto dirs = platform::project_dirs()) platform::remove_leftover_temp_files(dirs->data_dir);
    // Settings load only after the lock is decided, so a start that ends early reads and writes no
    // settings file.
    auto scheduler = std::make_shared<runtime::RwLock<Scheduler>>(load_settings());

    if (options.url_opener) shell.set_url_opener(std::move(options.url_opener));
    shell.set_launch_at_login(options.launch_at_login
                                  ? std::move(options.launch_at_login)
                                  : std::make_shared<platform::XdgAutostart>(std::vector<std::string>{"--minimized"}));

    // Each state type may be registered only once; registering the same type a second time is a
    // fatal error.
    shell.manage(scheduler);
    shell.manage(std::make_shared<LeetcodeWindowTracker>());
    shell.manage(std::make_shared<ForcedSession>());
    shell.manage(std::make_shared<Timing>(options.timing));

    shell.set_command_handler(options.command_handler ? std::move(options.command_handler)
                                                      : shell::CommandHandler(commands::invoke_handler));
    // The lambda holds its own copy of the scheduler pointer, so setup reaches the same object
    // registered above.
    shell.set_setup([setup_handle = scheduler](shell::Shell& app) { return setup_app(app, setup_handle); });
    shell.set_window_event_handler(handle_window_event);
    shell.set_activate_handler([](shell::Shell& app) { (void)raise_main_window(app); });

    // The configuration is built last, just before the loop, from the caller's factory when one is
    // given.
    const AppConfig config = options.make_config ? options.make_config() : create_app_config();
    return shell.run(config);
}

}  // namespace tallowick
