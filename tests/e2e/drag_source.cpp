// A file manager's part in a drag, for the drop tests: one undecorated window at a given
// place whose whole area is a drag source of the files named on the command line, offered
// as text/uri-list. Prints "ready" once it is on screen, and how each drag ended.
//
//   drag_source <x> <y> <file>...
#include <gtk/gtk.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::vector<std::string> uris;

void offer(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  std::vector<gchar*> list;
  for (auto& uri : uris) list.push_back(uri.data());
  list.push_back(nullptr);
  gtk_selection_data_set_uris(data, list.data());
}

void say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 4) {
    std::fprintf(stderr, "usage: drag_source <x> <y> <file>...\n");
    return 2;
  }
  for (int i = 3; i < argc; ++i) {
    gchar* uri = g_filename_to_uri(argv[i], nullptr, nullptr);
    if (!uri) {
      std::fprintf(stderr, "not an absolute path: %s\n", argv[i]);
      return 2;
    }
    uris.emplace_back(uri);
    g_free(uri);
  }

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "drag source");
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), 200, 150);
  gtk_window_move(GTK_WINDOW(window), std::stoi(argv[1]), std::stoi(argv[2]));
  GtkWidget* area = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(area), gtk_label_new("files"));
  gtk_container_add(GTK_CONTAINER(window), area);

  GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(area, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
  g_signal_connect(area, "drag-data-get", G_CALLBACK(offer), nullptr);
  g_signal_connect(area, "drag-end",
                   G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer) { say("drag ended"); }), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     say("ready");
                     return FALSE;
                   }),
                   nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
