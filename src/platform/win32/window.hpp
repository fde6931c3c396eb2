// The native top-level window of the Windows backend.
#pragma once

#include <functional>

#include "config/context.hpp"
#include "platform/platform.hpp"

struct HWND__;
struct HICON__;
struct tagMSG;

namespace valdrun::platform::win32 {

class Win32Menu;

class Win32Window final : public Window {
 public:
  // Creates and shows the window: the configured client area in logical pixels times the
  // scale of the monitor it opens on, placed where Windows puts new windows.
  static Result<std::unique_ptr<Win32Window>> create(const config::WindowConfig& config,
                                                     const config::Icon& icon);
  ~Win32Window() override;

  const std::string& label() const override { return label_; }
  std::string title() const override;
  double scale_factor() const override;
  PhysicalSize inner_size() const override;
  PhysicalPosition inner_position() const override;
  PhysicalPosition outer_position() const override;
  PhysicalSize outer_size() const override;
  bool is_fullscreen() const override { return fullscreen_; }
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
  Theme theme() const override;
  void maximize() override;
  void unmaximize() override;
  void close() override;
  void set_observer(WindowObserver* observer) override { observer_ = observer; }
  // The menu bar sits above the client area, which shrinks by its height.
  void set_menu_bar(NativeMenu* menu) override;
  // Returns once the menu closed; a chosen item is reported before that.
  void popup_menu(NativeMenu& menu, std::optional<PhysicalPosition> at) override;

  // The window an HWND is, while it exists.
  static Win32Window* from(HWND__* hwnd);
  HWND__* hwnd() const { return hwnd_; }
  // Full screen: the frame goes and the window covers its monitor; off puts both back.
  void set_fullscreen(bool fullscreen);
  // A key pressed in the window or in the web view: true when it chose an item of the menu
  // bar by its accelerator, or opened the menu bar (F10, or Alt and a mnemonic).
  bool press_menu_key(unsigned virtual_key);
  // The web view that fills the client area follows the window through these: its client
  // area's size, its moves on the screen, and its activation (the view takes the keyboard).
  struct ViewHooks {
    std::function<void(PhysicalSize)> resized;
    std::function<void()> moved;
    std::function<void()> activated;
    // The window was minimised (true) or shown again (false).
    std::function<void(bool)> minimised;
  };
  void set_view_hooks(ViewHooks hooks) { view_hooks_ = std::move(hooks); }
  // Files dragged over the web view, from the host's drop target.
  void report_drag(const DragEvent& drag) {
    if (observer_) observer_->files_dragged(drag);
  }

 private:
  explicit Win32Window(std::string label) : label_(std::move(label)) {}
  static __int64 __stdcall window_proc(HWND__* hwnd, unsigned message, unsigned __int64 wparam,
                                       __int64 lparam);
  __int64 handle(unsigned message, unsigned __int64 wparam, __int64 lparam);
  void apply_theme();

  std::string label_;
  HWND__* hwnd_ = nullptr;
  Win32Menu* menu_bar_ = nullptr;
  bool fullscreen_ = false;
  long windowed_style_ = 0;
  PhysicalPosition windowed_position_;
  PhysicalSize windowed_size_;
  HICON__* icon_ = nullptr;
  PhysicalSize configured_outer_;  // the frame around the configured client area
  WindowObserver* observer_ = nullptr;
  ViewHooks view_hooks_;
  bool minimised_ = false;
  Theme theme_ = Theme::Light;
};

// Gives a key press to the menu bar of the window it is meant for; true when it was taken.
// The message loop asks this before translating a message.
bool translate_menu_key(const tagMSG& message);

// The system's app theme (the user's "app mode" setting).
Theme system_theme();

}  // namespace valdrun::platform::win32
