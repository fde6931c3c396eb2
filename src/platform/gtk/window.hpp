// A toplevel GTK window that reports to the core's observer.
#pragma once

#include <gtk/gtk.h>

#include "config/context.hpp"
#include "platform/gtk/menu.hpp"
#include "platform/platform.hpp"

namespace valdrun::platform::gtk {

class GtkHostWindow final : public Window {
 public:
  GtkHostWindow(const config::WindowConfig& config, const config::Icon& icon);
  ~GtkHostWindow() override;

  const std::string& label() const override { return label_; }
  std::string title() const override;
  double scale_factor() const override;
  PhysicalSize inner_size() const override;
  PhysicalPosition inner_position() const override;
  PhysicalPosition outer_position() const override;
  PhysicalSize outer_size() const override;
  bool is_fullscreen() const override;
  bool is_minimized() const override;
  bool is_maximized() const override;
  bool is_focused() const override;
  bool is_decorated() const override;
  bool is_resizable() const override;
  bool is_maximizable() const override;
  bool is_minimizable() const override;
  bool is_closable() const override;
  bool is_visible() const override;
  bool is_enabled() const override;
  // The desktop's theme as GTK knows it: a preference for dark, or a dark theme variant.
  Theme theme() const override;
  void maximize() override;
  void unmaximize() override;
  void close() override;
  void set_observer(WindowObserver* observer) override { observer_ = observer; }
  void set_menu_bar(NativeMenu* menu) override;
  void popup_menu(NativeMenu& menu, std::optional<PhysicalPosition> at) override;

  // The host window of a GTK window; null for other windows.
  static GtkHostWindow* from(GtkWindow* window);
  // The web view, once set.
  GtkWidget* content() const { return content_; }

  // Null once the native window is destroyed.
  GtkWindow* widget() const { return destroyed_ ? nullptr : window_; }
  WindowObserver* observer() const { return observer_; }
  // Makes the web view the window's client area: all of it below the menu bar.
  void set_content(GtkWidget* content);

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self);
  static gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer self);
  static void on_scale(GObject*, GParamSpec*, gpointer self);
  static void on_theme(GObject*, GParamSpec*, gpointer self);
  // The native window's state flags; none before it is realized.
  GdkWindowState state() const;
  // Height of the menu bar in GTK's units; 0 without one.
  int menu_bar_height() const;
  // Where the pointer is in the window, when it is over it.
  static bool pointer_over(GdkDevice* pointer, GdkWindow* native, GdkRectangle& point);

  std::string label_;
  GtkWindow* window_ = nullptr;
  GtkWidget* layout_ = nullptr;  // the menu bar above the content
  GtkWidget* content_ = nullptr;
  GtkWidget* menu_bar_ = nullptr;
  // Holds the menu bar and clips it to the window's width: GTK would otherwise widen the
  // window to the bar's, and fail past 32767 pixels.
  GtkWidget* bar_strip_ = nullptr;
  GtkWidget* bar_viewport_ = nullptr;
  // The shown menu bar's accelerators; they work while this window has the focus.
  GtkAccelGroup* accelerators_ = nullptr;
  WindowObserver* observer_ = nullptr;
  bool destroyed_ = false;
  PhysicalSize last_size_;
  PhysicalPosition last_position_;
  Theme last_theme_ = Theme::Light;
};

}  // namespace valdrun::platform::gtk
