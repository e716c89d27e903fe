/* The floor for this design: one GTK window with one WebKit view showing the same page, and
 * nothing else. tallowick-floor PAGE_URL [--problem URL] — with --problem it also opens a
 * full-screen, always-on-top window per monitor on that address after the page is shown. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <webkit2/webkit2.h>

static void open_problem_windows(const char* url) {
    GdkDisplay* display = gdk_display_get_default();
    for (int i = 0; i < gdk_display_get_n_monitors(display); i++) {
        GdkRectangle g;
        gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &g);
        GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_decorated(GTK_WINDOW(w), FALSE);
        gtk_window_set_keep_above(GTK_WINDOW(w), TRUE);
        GtkWidget* view = webkit_web_view_new();
        gtk_container_add(GTK_CONTAINER(w), view);
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url);
        gtk_widget_show_all(w);
        gtk_window_move(GTK_WINDOW(w), g.x, g.y);
        gtk_window_fullscreen_on_monitor(GTK_WINDOW(w), gtk_window_get_screen(GTK_WINDOW(w)), i);
    }
}

static gboolean on_stdin(GIOChannel* channel, GIOCondition cond, gpointer url) {
    (void)cond;
    gchar* line = NULL;
    if (g_io_channel_read_line(channel, &line, NULL, NULL, NULL) != G_IO_STATUS_NORMAL) return G_SOURCE_REMOVE;
    g_free(line);
    printf("show-problem\n");
    fflush(stdout);
    open_problem_windows(url);
    return G_SOURCE_CONTINUE;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: tallowick-floor PAGE_URL [--problem URL]\n");
        return 2;
    }
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 650, 900);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_window_set_role(GTK_WINDOW(window), "main");
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    gtk_widget_show_all(window);
    if (argc >= 4 && strcmp(argv[2], "--problem") == 0) {
        /* A line on standard input plays the "show-problem" moment. */
        GIOChannel* in = g_io_channel_unix_new(0);
        g_io_add_watch(in, G_IO_IN | G_IO_HUP, on_stdin, argv[3]);
    }
    gtk_main();
    return 0;
}
