// The floor for this design: one GTK window with one WebKit view showing the program's page, and
// nothing else. The page comes from the same embedded page table through the same custom scheme
// (tallowick://localhost, secure and CORS-enabled), so the two load the same bytes the same way.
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

namespace {

void on_page_request(WebKitURISchemeRequest* request, gpointer) {
    auto page = tallowick::config::serve_page(tallowick::config::embedded::page_files(),
                                              webkit_uri_scheme_request_get_path(request));
    if (!page) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    GBytes* bytes = g_bytes_new(page->body.data(), page->body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(page->body.size()));
    webkit_uri_scheme_response_set_content_type(response, page->content_type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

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
    const std::string scheme(tallowick::config::kPageScheme);
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_page_request, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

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
