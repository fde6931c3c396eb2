// The window a backend test opened, found from outside the backend.
#pragma once

#include <gtk/gtk.h>

namespace valdrun {

inline GtkWindow* only_toplevel() {
  GtkWindow* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* t = toplevels; t; t = t->next) {
    if (gtk_widget_get_visible(GTK_WIDGET(t->data))) found = GTK_WINDOW(t->data);
  }
  g_list_free(toplevels);
  return found;
}

}  // namespace valdrun
