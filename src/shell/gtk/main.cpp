// The program: the native core on the GTK shell.
#include <memory>

#include "shell/gtk/gtk_shell.h"

#ifdef TALLOWICK_HAVE_APP
#include "program/run.h"
#else
#include "config/app_config.h"
#endif

int main() {
    auto shell = std::make_shared<tallowick::shell::gtk::GtkShell>();
#ifdef TALLOWICK_HAVE_APP
    return tallowick::run(*shell);
#else
    // Until the core is part of the build: the main window with the page, nothing else.
    const tallowick::AppConfig config = tallowick::build_app_config();
    return shell->run(config);
#endif
}
