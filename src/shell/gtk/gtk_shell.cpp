// The public GtkShell: its making, run (GTK's start, the URL opener, the default icon, the main
// loop) and the loop's glue to GLib. Its concerns live beside it over gtk_core.h: windows.cpp,
// navigation.cpp, bridge.cpp, tray.cpp, single_instance.cpp and keyboard.cpp.
#include "shell/gtk/gtk_shell.h"

#include "common/fatal.h"
#include "config/app_config.h"
#include "shell/gtk/gtk_core.h"

namespace tallowick::shell::gtk {

gboolean GtkShell::Core::drain_source(gpointer data) {
    if (!static_cast<Core*>(data)->drain() && gtk_main_level() > 0) gtk_main_quit();
    return G_SOURCE_REMOVE;
}

void GtkShell::Core::wake() { g_idle_add_full(G_PRIORITY_DEFAULT, drain_source, this, nullptr); }

// --- GtkShell

GtkShell::GtkShell() : GtkShell(std::make_shared<Core>()) {}

GtkShell::GtkShell(std::shared_ptr<Core> core) : LoopShell(core), core_(std::move(core)) {}

int GtkShell::run(const AppConfig& config) {
    // X11 first, also inside a Wayland session (through XWayland): only there can a window ask
    // to stay above the others and to take the focus.
    gdk_set_allowed_backends("x11,*");
    if (!gtk_init_check(nullptr, nullptr)) fatal("failed to run application: cannot open the display");
    core_->config = &config;
    if (!url_opener()) set_url_opener(desktop_url_opener(config.opener_scope));
    if (GdkPixbuf* icon = pixbuf_of(config.default_icon)) {
        gtk_window_set_default_icon(icon);
        g_object_unref(icon);
    }
    return core_->run(config.windows, {}, [] { gtk_main(); });
}

}  // namespace tallowick::shell::gtk
