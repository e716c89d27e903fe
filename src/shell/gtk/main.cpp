// The program: the native core on the GTK shell.
#include <cstring>
#include <memory>

#include "config/app_config.h"
#include "shell/gtk/gtk_shell.h"

#ifdef TALLOWICK_HAVE_APP
#include "program/run.h"
#endif

int main(int argc, char** argv) {
    bool minimized = false;
    for (int i = 1; i < argc; ++i) minimized = minimized || std::strcmp(argv[i], "--minimized") == 0;
    auto shell = std::make_shared<tallowick::shell::gtk::GtkShell>();
    // A second start hands over to the running program and ends; its own state is untouched.
    if (shell->hand_over_to_running(tallowick::app_identifier(), minimized)) return 0;
#ifdef TALLOWICK_HAVE_APP
    return tallowick::run(*shell);
#else
    // Until the core is part of the build: the main window with the page, nothing else.
    const tallowick::AppConfig config = tallowick::build_app_config();
    return shell->run(config);
#endif
}
