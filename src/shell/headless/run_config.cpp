/*
 * Runs the loop over the windows of the application configuration when this build has one;
 * otherwise starting is fatal.
 */
#include "shell/headless/headless_shell.h"

#if __has_include("config/app_config.h")
#include "config/app_config.h"
#define TALLOWICK_HAVE_APP_CONFIG 1
#endif

#include "common/fatal.h"

namespace tallowick::shell::headless {

int HeadlessShell::run(const AppConfig& config) {
#ifdef TALLOWICK_HAVE_APP_CONFIG
    return run_windows(config.windows);
#else
    (void)config;
    fatal("failed to run application: no application configuration in this build");
#endif
}

}  // namespace tallowick::shell::headless
