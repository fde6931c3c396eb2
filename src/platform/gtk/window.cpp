#include "platform/gtk/window.hpp"

#include <algorithm>
#include <cmath>

#include "platform/gtk/main_thread.hpp"

namespace valdrun::platform::gtk {

namespace {

GdkPixbuf* pixbuf_of(const config::Icon& icon) {
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() < std::size_t{icon.width} * icon.height * 4) {
    return nullptr;
  }
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                static_cast<int>(icon.height), static_cast<int>(icon.width) * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

std::int32_t physical(double logical, double scale) {
  return static_cast<std::int32_t>(std::lround(logical * scale));
}

}  // namespace

GtkHostWindow::GtkHostWindow(const config::WindowConfig& config, const config::Icon& icon)
    : label_(config.label), window_(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL))) {
  // GTK owns toplevels; this reference keeps the pointer valid until we let go of it.
  g_object_ref(window_);
  g_object_set_data(G_OBJECT(window_), "valdrun-host-window", this);
  layout_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window_), layout_);
  gtk_widget_show(layout_);
  bar_strip_ = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(bar_strip_), GTK_POLICY_EXTERNAL, GTK_POLICY_NEVER);
  bar_viewport_ = gtk_viewport_new(nullptr, nullptr);
  gtk_viewport_set_shadow_type(GTK_VIEWPORT(bar_viewport_), GTK_SHADOW_NONE);
  gtk_container_add(GTK_CONTAINER(bar_strip_), bar_viewport_);
  gtk_widget_show(bar_viewport_);
  gtk_box_pack_start(GTK_BOX(layout_), bar_strip_, FALSE, FALSE, 0);
  accelerators_ = gtk_accel_group_new();
  gtk_window_add_accel_group(window_, accelerators_);
  gtk_window_set_title(window_, config.title.c_str());
  // The default size of a toplevel is its client area; the frame comes on top.
  gtk_window_set_default_size(window_, static_cast<int>(std::lround(config.width)),
                              static_cast<int>(std::lround(config.height)));
  gtk_window_set_resizable(window_, config.resizable);
  gtk_window_set_decorated(window_, config.decorations);
  gtk_window_set_deletable(window_, config.closable);
  gtk_window_set_keep_above(window_, config.always_on_top);
  gtk_window_set_keep_below(window_, config.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(window_, config.skip_taskbar);
  gtk_window_set_accept_focus(window_, config.focus);
  if (config.min_width || config.min_height || config.max_width || config.max_height) {
    GdkGeometry hints{};
    int mask = 0;
    if (config.min_width || config.min_height) {
      hints.min_width = static_cast<int>(config.min_width.value_or(0));
      hints.min_height = static_cast<int>(config.min_height.value_or(0));
      mask |= GDK_HINT_MIN_SIZE;
    }
    if (config.max_width || config.max_height) {
      hints.max_width = static_cast<int>(config.max_width.value_or(G_MAXSHORT));
      hints.max_height = static_cast<int>(config.max_height.value_or(G_MAXSHORT));
      mask |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(window_, nullptr, &hints, static_cast<GdkWindowHints>(mask));
  }
  if (config.center) {
    gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  } else if (config.x && config.y) {
    gtk_window_move(window_, static_cast<int>(*config.x), static_cast<int>(*config.y));
  }
  if (GdkPixbuf* pixbuf = pixbuf_of(icon)) {
    gtk_window_set_icon(window_, pixbuf);
    g_object_unref(pixbuf);
  }
  if (config.maximized) gtk_window_maximize(window_);
  if (config.fullscreen) gtk_window_fullscreen(window_);

  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus), this);
  g_signal_connect(window_, "notify::scale-factor", G_CALLBACK(on_scale), this);
  GtkSettings* settings = gtk_settings_get_default();
  g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(on_theme), this);
  g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(on_theme), this);
  last_theme_ = theme();

  // Configure events report changes from here on; a window manager placing the window
  // counts as one.
  last_size_ = inner_size();
  int x = 0;
  int y = 0;
  gtk_window_get_position(window_, &x, &y);
  last_position_ = {physical(x, scale_factor()), physical(y, scale_factor())};
  if (config.visible) gtk_widget_show(GTK_WIDGET(window_));
}

GtkHostWindow::~GtkHostWindow() {
  set_menu_bar(nullptr);
  g_signal_handlers_disconnect_by_data(window_, this);
  g_signal_handlers_disconnect_by_data(gtk_settings_get_default(), this);
  if (!destroyed_) {
    g_object_set_data(G_OBJECT(window_), "valdrun-host-window", nullptr);
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
  g_object_unref(window_);
  g_object_unref(accelerators_);
}

GtkHostWindow* GtkHostWindow::from(GtkWindow* window) {
  return window ? static_cast<GtkHostWindow*>(g_object_get_data(G_OBJECT(window), "valdrun-host-window")) : nullptr;
}

int GtkHostWindow::menu_bar_height() const {
  if (!menu_bar_ || !gtk_widget_get_visible(menu_bar_)) return 0;
  int height = gtk_widget_get_allocated_height(bar_strip_);
  if (height <= 1) gtk_widget_get_preferred_height(bar_strip_, nullptr, &height);
  return height;
}

void GtkHostWindow::set_menu_bar(NativeMenu* menu) {
  if (destroyed_) return;
  if (menu_bar_) {
    if (auto* shown = static_cast<GtkHostMenu*>(g_object_get_data(G_OBJECT(menu_bar_), "valdrun-menu")))
      shown->bind(nullptr);
    gtk_container_remove(GTK_CONTAINER(bar_viewport_), menu_bar_);
    gtk_widget_hide(bar_strip_);
    menu_bar_ = nullptr;
  }
  if (!menu) return;
  auto& native = static_cast<GtkHostMenu&>(*menu);
  menu_bar_ = native.as_bar();
  g_object_set_data(G_OBJECT(menu_bar_), "valdrun-menu", &native);
  native.bind(accelerators_);
  gtk_container_add(GTK_CONTAINER(bar_viewport_), menu_bar_);
  gtk_widget_show(menu_bar_);
  gtk_widget_show(bar_strip_);
}

void GtkHostWindow::popup_menu(NativeMenu& menu, std::optional<PhysicalPosition> at) {
  if (destroyed_) return;
  GtkMenu* shown = GTK_MENU(static_cast<GtkHostMenu&>(menu).as_menu());
  // Hung from the window, so that its items know which window they act on.
  if (!gtk_menu_get_attach_widget(shown)) gtk_menu_attach_to_widget(shown, GTK_WIDGET(window_), nullptr);
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window_));
  if (!native) return;
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(native));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  GdkDevice* keyboard = seat ? gdk_seat_get_keyboard(seat) : nullptr;
  // With neither (a compositor without input), no one could choose an item, and GTK could
  // not take the input a menu holds: nothing is shown.
  if (!pointer && !keyboard) return;
  GdkRectangle point{0, 0, 1, 1};
  if (at) {
    double scale = scale_factor();
    // The client area starts below the menu bar.
    point.x = static_cast<int>(std::lround(at->x / scale));
    point.y = static_cast<int>(std::lround(at->y / scale)) + menu_bar_height();
  } else if (!pointer_over(pointer, native, point)) {
    // Where the pointer is not over the window, and on Wayland wherever the program has not
    // been told where it is, the menu opens in the middle of the client area.
    point.x = gdk_window_get_width(native) / 2;
    point.y = menu_bar_height() + std::max(0, gdk_window_get_height(native) - menu_bar_height()) / 2;
  }
  // Page calls never come inside an input event that GTK could place the menu by and take the
  // input with; one of the seat's devices stands in (on Wayland its latest input is the one the
  // compositor is asked about).
  GdkEvent* trigger = gdk_event_new(GDK_BUTTON_PRESS);
  trigger->button.window = GDK_WINDOW(g_object_ref(native));
  trigger->button.time = GDK_CURRENT_TIME;
  trigger->button.button = GDK_BUTTON_SECONDARY;
  gdk_event_set_device(trigger, pointer ? pointer : keyboard);
  gtk_menu_popup_at_rect(shown, native, &point, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, trigger);
  gdk_event_free(trigger);
}

bool GtkHostWindow::pointer_over(GdkDevice* pointer, GdkWindow* native, GdkRectangle& point) {
  if (!pointer) return false;
  GdkWindow* under = gdk_device_get_window_at_position(pointer, nullptr, nullptr);
  if (!under || gdk_window_get_toplevel(under) != native) return false;
  gdk_window_get_device_position(native, pointer, &point.x, &point.y, nullptr);
  return true;
}

std::string GtkHostWindow::title() const {
  const char* title = gtk_window_get_title(window_);
  return title ? title : "";
}

double GtkHostWindow::scale_factor() const {
  return gtk_widget_get_scale_factor(GTK_WIDGET(window_));
}

PhysicalSize GtkHostWindow::inner_size() const {
  int width = 0;
  int height = 0;
  gtk_window_get_size(window_, &width, &height);
  // As on Windows, the menu bar is not part of the client area.
  height = std::max(0, height - menu_bar_height());
  double scale = scale_factor();
  return {static_cast<std::uint32_t>(physical(width, scale)),
          static_cast<std::uint32_t>(physical(height, scale))};
}

PhysicalPosition GtkHostWindow::inner_position() const {
  int x = 0;
  int y = 0;
  if (GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window_))) {
    gdk_window_get_origin(native, &x, &y);
    y += menu_bar_height();
  } else {
    gtk_window_get_position(window_, &x, &y);
  }
  double scale = scale_factor();
  return {physical(x, scale), physical(y, scale)};
}

PhysicalPosition GtkHostWindow::outer_position() const {
  GdkRectangle frame{};
  if (GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window_))) {
    gdk_window_get_frame_extents(native, &frame);
  } else {
    gtk_window_get_position(window_, &frame.x, &frame.y);
  }
  double scale = scale_factor();
  return {physical(frame.x, scale), physical(frame.y, scale)};
}

PhysicalSize GtkHostWindow::outer_size() const {
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window_));
  // Before the window manager framed it, the window is its client area.
  if (!native) return inner_size();
  GdkRectangle frame{};
  gdk_window_get_frame_extents(native, &frame);
  double scale = scale_factor();
  return {static_cast<std::uint32_t>(physical(frame.width, scale)),
          static_cast<std::uint32_t>(physical(frame.height, scale))};
}

GdkWindowState GtkHostWindow::state() const {
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window_));
  return native ? gdk_window_get_state(native) : static_cast<GdkWindowState>(0);
}

bool GtkHostWindow::is_fullscreen() const {
  return (state() & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

bool GtkHostWindow::is_minimized() const {
  return (state() & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

bool GtkHostWindow::is_maximized() const {
  return gtk_window_is_maximized(window_);
}

bool GtkHostWindow::is_focused() const {
  return gtk_window_is_active(window_);
}

bool GtkHostWindow::is_decorated() const {
  return gtk_window_get_decorated(window_);
}

bool GtkHostWindow::is_resizable() const {
  return gtk_window_get_resizable(window_);
}

// GTK has no switch of its own for the maximize control: window managers offer it exactly
// when the window may be resized.
bool GtkHostWindow::is_maximizable() const {
  return is_resizable();
}

// Nor for minimizing, which every normal toplevel offers.
bool GtkHostWindow::is_minimizable() const {
  return gtk_window_get_type_hint(window_) == GDK_WINDOW_TYPE_HINT_NORMAL;
}

bool GtkHostWindow::is_closable() const {
  return gtk_window_get_deletable(window_);
}

bool GtkHostWindow::is_visible() const {
  return gtk_widget_get_visible(GTK_WIDGET(window_));
}

bool GtkHostWindow::is_enabled() const {
  return gtk_widget_is_sensitive(GTK_WIDGET(window_));
}

void GtkHostWindow::maximize() {
  if (!destroyed_) gtk_window_maximize(window_);
}

void GtkHostWindow::unmaximize() {
  if (!destroyed_) gtk_window_unmaximize(window_);
}

void GtkHostWindow::close() {
  if (!destroyed_) gtk_widget_destroy(GTK_WIDGET(window_));
}

void GtkHostWindow::set_content(GtkWidget* content) {
  content_ = content;
  gtk_box_pack_end(GTK_BOX(layout_), content, TRUE, TRUE, 0);
  gtk_widget_show(content);
}

gboolean GtkHostWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<GtkHostWindow*>(data);
  // TRUE keeps the window; FALSE lets GTK destroy it.
  return guarded_or(TRUE,
                    [&] { return !self->observer_ || self->observer_->close_requested() ? FALSE : TRUE; });
}

void GtkHostWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<GtkHostWindow*>(data);
  if (self->destroyed_) return;
  // The menu bar's items let go of the window's accelerator group while both still exist:
  // the menus outlive the window in the core, which tears them down later.
  self->set_menu_bar(nullptr);
  self->destroyed_ = true;
  guarded([&] {
    if (self->observer_) self->observer_->destroyed();
  });
}

gboolean GtkHostWindow::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto* self = static_cast<GtkHostWindow*>(data);
  guarded([&] {
    double scale = self->scale_factor();
    PhysicalSize size{static_cast<std::uint32_t>(physical(event->width, scale)),
                      static_cast<std::uint32_t>(physical(event->height, scale))};
    PhysicalPosition position{physical(event->x, scale), physical(event->y, scale)};
    if (self->observer_) {
      if (size != self->last_size_) self->observer_->resized(size);
      if (position != self->last_position_) self->observer_->moved(position);
    }
    self->last_size_ = size;
    self->last_position_ = position;
  });
  return FALSE;
}

gboolean GtkHostWindow::on_focus(GtkWidget*, GdkEventFocus* event, gpointer data) {
  auto* self = static_cast<GtkHostWindow*>(data);
  guarded([&] {
    if (self->observer_) self->observer_->focus_changed(event->in != 0);
  });
  return FALSE;
}

void GtkHostWindow::on_scale(GObject*, GParamSpec*, gpointer data) {
  auto* self = static_cast<GtkHostWindow*>(data);
  guarded([&] {
    if (self->observer_) self->observer_->scale_changed(self->scale_factor(), self->inner_size());
  });
}

Theme GtkHostWindow::theme() const {
  GtkSettings* settings = gtk_settings_get_default();
  gboolean prefer_dark = FALSE;
  gchar* name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
  bool dark = prefer_dark || (name && g_str_has_suffix(name, "-dark"));
  g_free(name);
  return dark ? Theme::Dark : Theme::Light;
}

void GtkHostWindow::on_theme(GObject*, GParamSpec*, gpointer data) {
  auto* self = static_cast<GtkHostWindow*>(data);
  guarded([&] {
    Theme now = self->theme();
    if (now == self->last_theme_) return;
    self->last_theme_ = now;
    if (self->observer_) self->observer_->theme_changed(now);
  });
}

}  // namespace valdrun::platform::gtk
