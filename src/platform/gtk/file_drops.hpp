// Files dragged from outside onto a web view: the drag's stages, and what the window's
// observer is told (enter with the paths, over, leave, drop).
#pragma once

#include <functional>

#include <webkit2/webkit2.h>

#include "platform/platform.hpp"

namespace valdrun::platform::gtk {

class FileDrops {
 public:
  using Report = std::function<void(DragEvent)>;

  // Takes file drags over view from the page; positions are reported in physical pixels.
  FileDrops(WebKitWebView* view, Report report);
  ~FileDrops();
  FileDrops(const FileDrops&) = delete;
  FileDrops& operator=(const FileDrops&) = delete;

 private:
  // A drag's files come only after it is asked for them, so Enter waits for them: on the
  // first motion (Arriving), or on a drop that came before they did (DroppedArriving).
  enum class Stage { Idle, Arriving, Over, DroppedArriving, Dropped };

  static gboolean on_motion(GtkWidget*, GdkDragContext* drag, gint x, gint y, guint time, gpointer self);
  static void on_leave(GtkWidget*, GdkDragContext* drag, guint time, gpointer self);
  static gboolean on_drop(GtkWidget*, GdkDragContext* drag, gint x, gint y, guint time, gpointer self);
  static void on_data(GtkWidget*, GdkDragContext* drag, gint x, gint y, GtkSelectionData* data, guint info,
                      guint time, gpointer self);
  static gboolean report_leave(gpointer self);

  bool is_file_drag(GdkDragContext* drag) const;
  // Follows a drag of files over the view; false when the drag is none of the host's.
  bool track(GdkDragContext* drag, double x, double y);
  void report(DragEvent event);
  void reset();

  WebKitWebView* view_;
  Report report_;
  Stage stage_ = Stage::Idle;
  guint leave_source_ = 0;
  double x_ = 0;
  double y_ = 0;
};

}  // namespace valdrun::platform::gtk
