/* A window of the test's own from which a person drags a link (argv[1]) with the pointer.
   Its role is "drag-source". It prints what the drag went through, one line each: "begin",
   "data-get" (a drop target asked for the link), "end", "failed <GtkDragResult>". */
#include <gtk/gtk.h>
#include <stdio.h>

static const char *link_url;

static void say(const char *what) {
  puts(what);
  fflush(stdout);
}

static void on_begin(GtkWidget *w, GdkDragContext *c, gpointer d) { say("begin"); }
static void on_end(GtkWidget *w, GdkDragContext *c, gpointer d) { say("end"); }

static gboolean on_failed(GtkWidget *w, GdkDragContext *c, GtkDragResult result, gpointer d) {
  printf("failed %d\n", (int)result);
  fflush(stdout);
  return FALSE;
}

static void on_get(GtkWidget *w, GdkDragContext *c, GtkSelectionData *data, guint info, guint time, gpointer d) {
  if (info == 0) {
    gchar *uris[] = {(gchar *)link_url, NULL};
    gtk_selection_data_set_uris(data, uris);
  } else {
    gtk_selection_data_set_text(data, link_url, -1);
  }
  say("data-get");
}

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  if (argc < 2) return 2;
  link_url = argv[1];
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_role(GTK_WINDOW(window), "drag-source");
  gtk_window_set_title(GTK_WINDOW(window), "drag source");
  gtk_window_set_default_size(GTK_WINDOW(window), 240, 120);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  GtkWidget *box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(box), gtk_label_new(link_url));
  gtk_container_add(GTK_CONTAINER(window), box);
  static const GtkTargetEntry targets[] = {{"text/uri-list", 0, 0}, {"text/plain", 0, 1}};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, targets, 2, GDK_ACTION_COPY | GDK_ACTION_LINK);
  g_signal_connect(box, "drag-begin", G_CALLBACK(on_begin), NULL);
  g_signal_connect(box, "drag-end", G_CALLBACK(on_end), NULL);
  g_signal_connect(box, "drag-failed", G_CALLBACK(on_failed), NULL);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_get), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  say("ready");
  gtk_main();
  return 0;
}
