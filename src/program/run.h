#pragma once
// The program's entry: main() makes the shell and calls run().
#include <functional>
#include <memory>

#include "app/timing.h"
#include "shell/shell.h"

namespace tallowick {
struct AppConfig;

struct RunOptions {
    Timing timing;
    // Defaults: the configuration built on its 8 MiB thread, the command bridge's dispatcher,
    // XDG autostart with "--minimized". The URL opener is the shell's own when none is given.
    std::function<AppConfig()> make_config;
    shell::CommandHandler command_handler;
    std::shared_ptr<platform::LaunchAtLogin> launch_at_login;
    std::shared_ptr<shell::UrlOpener> url_opener;
};

// Reads the settings, registers the shared states and handlers, and runs the shell's loop;
// answers the exit code the loop ended with.
int run(shell::Shell& shell, RunOptions options = {});

}  // namespace tallowick
