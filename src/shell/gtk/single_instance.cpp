// One running program per user: the registration on the session bus (a GApplication) and a
// second start's hand-over to the first. Relies on gtk_core.h: the core keeps the registration.
#include "shell/gtk/gtk_core.h"

#include <cstdio>
#include <string>

namespace tallowick::shell::gtk {

bool GtkShell::hand_over_to_running(const std::string& app_id, bool minimized) {
    GApplication* app = g_application_new(app_id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
    GError* error = nullptr;
    if (!g_application_register(app, nullptr, &error)) {
        // No session bus: the lock on the program's folders still keeps a second core out.
        g_message("no single-instance check on the session bus: %s", error ? error->message : "unknown error");
        if (error) g_error_free(error);
        g_object_unref(app);
        return false;
    }
    if (g_application_get_is_remote(app)) {
        std::fputs(minimized ? "[Tallowick] Already running; this start ends.\n"
                             : "[Tallowick] Already running; asked it to show its window.\n",
                   stdout);
        std::fflush(stdout);
        if (!minimized) {
            g_application_activate(app);
            if (GDBusConnection* bus = g_application_get_dbus_connection(app)) {
                g_dbus_connection_flush_sync(bus, nullptr, nullptr);
            }
        }
        g_object_unref(app);
        return true;
    }
    // The first start: another start's activate asks for the main window.
    g_signal_connect_data(
        app, "activate", G_CALLBACK(+[](GApplication*, gpointer data) {
            if (auto core = static_cast<std::weak_ptr<Core>*>(data)->lock()) core->activate();
        }),
        new std::weak_ptr<Core>(core_),
        +[](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<Core>*>(data); }, GConnectFlags(0));
    std::lock_guard lk(core_->lock());
    core_->instance = app;
    return false;
}

}  // namespace tallowick::shell::gtk
