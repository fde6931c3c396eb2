// The window a backend test opened, found from outside the backend.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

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

// The web view inside that window, wherever the window's layout puts it (below a menu bar).
inline WebKitWebView* only_web_view() {
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(only_toplevel()));
  if (WEBKIT_IS_WEB_VIEW(child)) return WEBKIT_WEB_VIEW(child);
  WebKitWebView* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(child));
  for (GList* c = children; c && !found; c = c->next) {
    if (WEBKIT_IS_WEB_VIEW(c->data)) found = WEBKIT_WEB_VIEW(c->data);
  }
  g_list_free(children);
  return found;
}

}  // namespace valdrun
