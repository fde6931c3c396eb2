/*
 * Turns GTK's drag signals on a web view into Enter, Over, Leave and Drop events for one observer.
 * The first motion or drop of a file drag moves the shared stage out of Idle and asks for the file
 * list; the answer arrives later in on_data, which reports Enter and, after a drop, Drop. Leaves
 * are held back until an idle callback, so that a drop can cancel them. The handlers all work on
 * the same stage, last position and pending idle source, and keep the view's own handling away
 * from drags they have taken.
 */
#include "platform/gtk/file_drops.hpp"

#include <utility>

#include "platform/gtk/main_thread.hpp"

namespace valdrun::platform::gtk {

namespace {

constexpr const char* kUriList = "text/uri-list";

// Keeps the order of the list and skips each entry that is no local file: g_filename_from_uri
// gives null for an https link, for example. The result can therefore be empty even for a drag
// that offered a URI list.
std::vector<std::filesystem::path> file_paths(GtkSelectionData* data) {
  std::vector<std::filesystem::path> paths;
  gchar** uris = gtk_selection_data_get_uris(data);
  if (!uris) return paths;
  for (gchar** uri = uris; *uri; ++uri) {
    if (gchar* file = g_filename_from_uri(*uri, nullptr, nullptr)) {
      paths.emplace_back(file);
      g_free(file);
    }
  }
  g_strfreev(uris);
  return paths;
}

void ask_for_files(GtkWidget* widget, GdkDragContext* drag, guint time) {
  gtk_drag_get_data(widget, drag, gdk_atom_intern_static_string(kUriList), time);
}

}  // namespace

// The handlers get this object as a raw pointer and no reference is taken on the view, so the view
// must outlive this object.
FileDrops::FileDrops(WebKitWebView* view, Report report) : view_(view), report_(std::move(report)) {
  g_signal_connect(view_, "drag-motion", G_CALLBACK(on_motion), this);
  g_signal_connect(view_, "drag-leave", G_CALLBACK(on_leave), this);
  g_signal_connect(view_, "drag-drop", G_CALLBACK(on_drop), this);
  g_signal_connect(view_, "drag-data-received", G_CALLBACK(on_data), this);
}

FileDrops::~FileDrops() {
  // A pending idle callback holds the same raw pointer as the signal handlers, so both must be cut
  // here.
  if (leave_source_) g_source_remove(leave_source_);
  g_signal_handlers_disconnect_by_data(view_, this);
}

bool FileDrops::is_file_drag(GdkDragContext* drag) const {
  // Drags that start inside the page stay the page's own.
  if (gtk_drag_get_source_widget(drag) == GTK_WIDGET(view_)) return false;
  GdkAtom uri_list = gdk_atom_intern_static_string(kUriList);
  // The target list belongs to the drag context and is not freed. Atoms are interned, so comparing
  // them is enough.
  for (GList* target = gdk_drag_context_list_targets(drag); target; target = target->next) {
    if (GDK_POINTER_TO_ATOM(target->data) == uri_list) return true;
  }
  return false;
}

bool FileDrops::track(GdkDragContext* drag, double x, double y) {
  // The kind of drag is checked only from Idle; later signals of a drag already followed skip the
  // search.
  if (stage_ == Stage::Idle && !is_file_drag(drag)) return false;
  // A motion or drop after a leave proves that the drag goes on, so the waiting leave is
  // cancelled.
  if (leave_source_) {
    g_source_remove(leave_source_);
    leave_source_ = 0;
  }
  if (stage_ == Stage::Idle) stage_ = Stage::Arriving;
  x_ = x;
  y_ = y;
  return true;
}

void FileDrops::reset() {
  stage_ = Stage::Idle;
  x_ = y_ = 0;
}

void FileDrops::report(DragEvent event) {
  // GTK gives widget coordinates in logical pixels: at scale factor 2, a point at (100, 50) is
  // reported as (200, 100).
  double scale = gtk_widget_get_scale_factor(GTK_WIDGET(view_));
  event.x *= scale;
  event.y *= scale;
  guarded([&] { report_(std::move(event)); });
}

gboolean FileDrops::on_motion(GtkWidget* widget, GdkDragContext* drag, gint x, gint y, guint time, gpointer data) {
  auto* self = static_cast<FileDrops*>(data);
  // Read before track, which moves the stage on from Idle.
  bool fresh = self->stage_ == Stage::Idle;
  if (!self->track(drag, x, y)) return FALSE;
  if (fresh) {
    ask_for_files(widget, drag, time);
  } else if (self->stage_ == Stage::Over) {
    self->report({.phase = DragEvent::Phase::Over, .paths = {}, .x = self->x_, .y = self->y_});
  }
  gdk_drag_status(drag, GDK_ACTION_COPY, time);
  return TRUE;
}

// GTK sends drag-leave right before drag-drop, so a leave is only reported when no drop
// follows on the same turn.
void FileDrops::on_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
  auto* self = static_cast<FileDrops*>(data);
  if (self->stage_ == Stage::Idle) return;
  // This signal has no return value to claim it with, so the emission is stopped by name to keep
  // it from the view's default handler.
  g_signal_stop_emission_by_name(widget, "drag-leave");
  if (!self->leave_source_) self->leave_source_ = g_idle_add(report_leave, self);
}

gboolean FileDrops::report_leave(gpointer data) {
  auto* self = static_cast<FileDrops*>(data);
  // Returning G_SOURCE_REMOVE ends the source, so its id is forgotten first; otherwise the
  // destructor or track would remove an id that is gone.
  self->leave_source_ = 0;
  if (self->stage_ == Stage::Arriving || self->stage_ == Stage::Over) {
    // A drag that left while its files were still awaited was never announced, so it ends without
    // a Leave.
    bool entered = self->stage_ == Stage::Over;
    self->reset();
    if (entered) self->report({.phase = DragEvent::Phase::Leave, .paths = {}, .x = 0, .y = 0});
  }
  return G_SOURCE_REMOVE;
}

gboolean FileDrops::on_drop(GtkWidget* widget, GdkDragContext* drag, gint x, gint y, guint time, gpointer data) {
  auto* self = static_cast<FileDrops*>(data);
  if (!self->track(drag, x, y)) return FALSE;
  // Remembers whether Enter was already reported, so that on_data knows if it must send one before
  // the Drop.
  self->stage_ = self->stage_ == Stage::Over ? Stage::Dropped : Stage::DroppedArriving;
  ask_for_files(widget, drag, time);
  return TRUE;
}

void FileDrops::on_data(GtkWidget* widget, GdkDragContext* drag, gint, gint, GtkSelectionData* selection, guint,
                        guint time, gpointer data) {
  auto* self = static_cast<FileDrops*>(data);
  if (self->stage_ == Stage::Idle) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  auto paths = file_paths(selection);
  switch (self->stage_) {
    case Stage::Arriving:
      self->stage_ = Stage::Over;
      self->report({.phase = DragEvent::Phase::Enter, .paths = std::move(paths), .x = self->x_, .y = self->y_});
      break;
    case Stage::DroppedArriving:
    case Stage::Dropped: {
      bool entered = self->stage_ == Stage::Dropped;
      // The position is copied out because reset sets it to zero, and the stage is back at Idle
      // before the observer runs.
      double x = self->x_;
      double y = self->y_;
      self->reset();
      gtk_drag_finish(drag, TRUE, FALSE, time);
      // The paths are copied here and moved only into the Drop below, which needs them too.
      if (!entered) self->report({.phase = DragEvent::Phase::Enter, .paths = paths, .x = x, .y = y});
      self->report({.phase = DragEvent::Phase::Drop, .paths = std::move(paths), .x = x, .y = y});
      break;
    }
    case Stage::Over:
    case Stage::Idle:
      break;
  }
}

}  // namespace valdrun::platform::gtk
