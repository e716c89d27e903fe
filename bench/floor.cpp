// The floor for this design: one GTK window with one WebKit view showing the program's page, and
// nothing else. The page comes from the same embedded page table through the same custom scheme
// (tallowick://localhost, secure and CORS-enabled, answered by the shell's own scheme handler),
// so the two load the same bytes the same way.
//   tallowick-floor [--problem URL]
// With --problem, each line on standard input opens a full-screen, always-on-top window per
// monitor on that address.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "config/embedded.h"
#include "config/pages.h"
#include "shell/gtk/page_scheme.h"

namespace {

void open_problem_windows(const char* url) {
    GdkDisplay* display = gdk_display_get_default();
    for (int i = 0; i < gdk_display_get_n_monitors(display); i++) {
        GdkRectangle g;
        gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &g);
        GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_decorated(GTK_WINDOW(w), FALSE);
        gtk_window_set_keep_above(GTK_WINDOW(w), TRUE);
        gtk_window_set_role(GTK_WINDOW(w), ("leetcode-" + std::to_string(i)).c_str());
        GtkWidget* view = webkit_web_view_new();
        gtk_container_add(GTK_CONTAINER(w), view);
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url);
        gtk_widget_show_all(w);
        gtk_window_move(GTK_WINDOW(w), g.x, g.y);
        gtk_window_fullscreen_on_monitor(GTK_WINDOW(w), gtk_window_get_screen(GTK_WINDOW(w)), i);
    }
}

gboolean on_stdin(GIOChannel* channel, GIOCondition, gpointer url) {
    gchar* line = nullptr;
    if (g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) return G_SOURCE_REMOVE;
    g_free(line);
    std::printf("show-problem\n");
    std::fflush(stdout);
    open_problem_windows(static_cast<const char*>(url));
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    WebKitWebContext* context = webkit_web_context_get_default();
    tallowick::shell::gtk::register_page_scheme(context, tallowick::config::embedded::page_files());

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 650, 900);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_window_set_role(GTK_WINDOW(window), "main");
    GtkWidget* view = webkit_web_view_new_with_context(context);
    gtk_container_add(GTK_CONTAINER(window), view);
    // As the program does: the load is asked for before the window is shown.
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), (std::string(tallowick::config::kPageOrigin) + "/index.html").c_str());
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    if (argc >= 3 && std::strcmp(argv[1], "--problem") == 0) {
        GIOChannel* in = g_io_channel_unix_new(0);
        g_io_add_watch(in, GIOCondition(G_IO_IN | G_IO_HUP), on_stdin, argv[2]);
    }
    gtk_main();
    return 0;
}
