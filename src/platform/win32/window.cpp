#include "platform/win32/window.hpp"

#include <windows.h>
// after windows.h
#include <dwmapi.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/win32/display.hpp"
#include "platform/win32/menu.hpp"
#include "platform/win32/message_loop.hpp"
#include "platform/win32/os.hpp"

namespace valdrun::platform::win32 {

namespace {

constexpr wchar_t kWindowClass[] = L"ValdrunWindow";
constexpr DWORD kUseImmersiveDarkMode = 20;  // DWMWA_USE_IMMERSIVE_DARK_MODE

bool register_window_class(WNDPROC proc) {
  static bool registered = [proc] {
    WNDCLASSEXW cls{};
    cls.cbSize = sizeof cls;
    cls.style = CS_HREDRAW | CS_VREDRAW;
    cls.lpfnWndProc = proc;
    cls.hInstance = GetModuleHandleW(nullptr);
    cls.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    cls.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    cls.lpszClassName = kWindowClass;
    return RegisterClassExW(&cls) != 0;
  }();
  return registered;
}

// An icon from 8-bit RGBA rows, top to bottom.
HICON make_icon(const config::Icon& icon) {
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != std::size_t{icon.width} * icon.height * 4)
    return nullptr;
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = static_cast<LONG>(icon.width);
  header.bV5Height = -static_cast<LONG>(icon.height);  // top-down
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP color =
      CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (!color) return nullptr;
  auto* out = static_cast<std::uint8_t*>(bits);
  for (std::size_t i = 0; i < icon.rgba.size(); i += 4) {
    out[i + 0] = icon.rgba[i + 2];
    out[i + 1] = icon.rgba[i + 1];
    out[i + 2] = icon.rgba[i + 0];
    out[i + 3] = icon.rgba[i + 3];
  }
  std::vector<std::uint8_t> mask_bits(((icon.width + 15) / 16) * 2 * icon.height, 0);
  HBITMAP mask =
      CreateBitmap(static_cast<int>(icon.width), static_cast<int>(icon.height), 1, 1, mask_bits.data());
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = color;
  info.hbmMask = mask;
  HICON made = CreateIconIndirect(&info);
  DeleteObject(color);
  DeleteObject(mask);
  return made;
}

// The frame size for a client area at a DPI (the newer call knows the DPI's frame metrics).
SIZE outer_for_client(LONG width, LONG height, DWORD style, DWORD ex_style, UINT dpi) {
  using AdjustForDpi = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
  static auto adjust_for_dpi = reinterpret_cast<AdjustForDpi>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "AdjustWindowRectExForDpi")));
  RECT rect{0, 0, width, height};
  if (!(adjust_for_dpi && adjust_for_dpi(&rect, style, FALSE, ex_style, dpi)))
    AdjustWindowRectEx(&rect, style, FALSE, ex_style);
  return {rect.right - rect.left, rect.bottom - rect.top};
}

LONG scaled(double logical, UINT dpi) {
  return static_cast<LONG>(logical * dpi / 96.0 + 0.5);
}

}  // namespace

Theme system_theme() {
  DWORD light = 1;
  DWORD size = sizeof light;
  if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                   L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size) != ERROR_SUCCESS)
    return Theme::Light;
  return light ? Theme::Light : Theme::Dark;
}

Result<std::unique_ptr<Win32Window>> Win32Window::create(const config::WindowConfig& config,
                                                         const config::Icon& icon) {
  if (!register_window_class(reinterpret_cast<WNDPROC>(&Win32Window::window_proc)))
    return std::unexpected(os_error(GetLastError()));
  std::unique_ptr<Win32Window> window(new Win32Window(config.label));

  DWORD style = config.decorations ? WS_OVERLAPPEDWINDOW : WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX;
  if (!config.resizable) style &= ~static_cast<DWORD>(WS_THICKFRAME);
  if (!config.maximizable || !config.resizable) style &= ~static_cast<DWORD>(WS_MAXIMIZEBOX);
  if (!config.minimizable) style &= ~static_cast<DWORD>(WS_MINIMIZEBOX);
  DWORD ex_style = config.always_on_top ? WS_EX_TOPMOST : 0;

  // Windows puts a new window on the primary monitor: it is made at its size for that
  // monitor's scale, so that nothing ever sees it at another size.
  std::wstring title = widen(config.title);
  UINT dpi = monitor_dpi(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY));
  SIZE outer = outer_for_client(scaled(config.width, dpi), scaled(config.height, dpi), style, ex_style, dpi);
  HWND hwnd = CreateWindowExW(ex_style, kWindowClass, title.c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                              outer.cx, outer.cy, nullptr, nullptr, GetModuleHandleW(nullptr), window.get());
  if (!hwnd) return std::unexpected(os_error(GetLastError()));

  // Placed on another monitor after all (one the system chose for the program), or cut to
  // what is left of the screen below where it was placed: sized again, still before it is
  // shown. The client area is the configured one even where the frame leaves the screen.
  UINT placed = window_dpi(hwnd);
  if (placed != dpi)
    outer = outer_for_client(scaled(config.width, placed), scaled(config.height, placed), style, ex_style, placed);
  window->configured_outer_ = {static_cast<std::uint32_t>(outer.cx), static_cast<std::uint32_t>(outer.cy)};
  RECT made{};
  GetWindowRect(hwnd, &made);
  if (made.right - made.left != outer.cx || made.bottom - made.top != outer.cy)
    SetWindowPos(hwnd, nullptr, 0, 0, outer.cx, outer.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);

  window->icon_ = make_icon(icon);
  if (window->icon_) {
    SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(window->icon_));
    SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(window->icon_));
  }
  window->theme_ = config.theme ? (*config.theme == "dark" ? Theme::Dark : Theme::Light) : system_theme();
  window->apply_theme();
  if (!config.closable) EnableMenuItem(GetSystemMenu(hwnd, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);

  if (config.visible) {
    ShowWindow(hwnd, config.maximized ? SW_SHOWMAXIMIZED : config.focus ? SW_SHOWNORMAL : SW_SHOWNOACTIVATE);
    if (config.focus) SetForegroundWindow(hwnd);
    UpdateWindow(hwnd);
  }
  return window;
}

Win32Window::~Win32Window() {
  if (hwnd_) {
    observer_ = nullptr;  // the core is letting go; it wants no reports from here on
    DestroyWindow(hwnd_);
  }
  if (icon_) DestroyIcon(icon_);
}

std::string Win32Window::title() const {
  if (!hwnd_) return {};
  int length = GetWindowTextLengthW(hwnd_);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  length = GetWindowTextW(hwnd_, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(length));
  return narrow(text);
}

double Win32Window::scale_factor() const {
  return window_dpi(hwnd_) / 96.0;
}

PhysicalSize Win32Window::inner_size() const {
  RECT r{};
  if (hwnd_) GetClientRect(hwnd_, &r);
  return {static_cast<std::uint32_t>(r.right - r.left), static_cast<std::uint32_t>(r.bottom - r.top)};
}

PhysicalPosition Win32Window::inner_position() const {
  POINT p{0, 0};
  if (hwnd_) ClientToScreen(hwnd_, &p);
  return {p.x, p.y};
}

PhysicalPosition Win32Window::outer_position() const {
  RECT r{};
  if (hwnd_) GetWindowRect(hwnd_, &r);
  return {r.left, r.top};
}

PhysicalSize Win32Window::outer_size() const {
  RECT r{};
  if (hwnd_) GetWindowRect(hwnd_, &r);
  return {static_cast<std::uint32_t>(r.right - r.left), static_cast<std::uint32_t>(r.bottom - r.top)};
}

bool Win32Window::is_minimized() const {
  return hwnd_ && IsIconic(hwnd_);
}
bool Win32Window::is_maximized() const {
  return hwnd_ && IsZoomed(hwnd_);
}
bool Win32Window::is_focused() const {
  return hwnd_ && GetForegroundWindow() == hwnd_;
}
bool Win32Window::is_decorated() const {
  return hwnd_ && (GetWindowLongW(hwnd_, GWL_STYLE) & WS_CAPTION);
}
bool Win32Window::is_resizable() const {
  return hwnd_ && (GetWindowLongW(hwnd_, GWL_STYLE) & WS_THICKFRAME);
}
bool Win32Window::is_maximizable() const {
  return hwnd_ && (GetWindowLongW(hwnd_, GWL_STYLE) & WS_MAXIMIZEBOX);
}
bool Win32Window::is_minimizable() const {
  return hwnd_ && (GetWindowLongW(hwnd_, GWL_STYLE) & WS_MINIMIZEBOX);
}
bool Win32Window::is_closable() const {
  if (!hwnd_) return false;
  HMENU menu = GetSystemMenu(hwnd_, FALSE);
  UINT state = menu ? GetMenuState(menu, SC_CLOSE, MF_BYCOMMAND) : 0;
  return state != static_cast<UINT>(-1) && !(state & (MF_GRAYED | MF_DISABLED));
}
bool Win32Window::is_visible() const {
  return hwnd_ && IsWindowVisible(hwnd_);
}
bool Win32Window::is_enabled() const {
  return hwnd_ && IsWindowEnabled(hwnd_);
}
Theme Win32Window::theme() const {
  return theme_;
}

void Win32Window::maximize() {
  if (hwnd_) ShowWindow(hwnd_, SW_MAXIMIZE);
}
void Win32Window::unmaximize() {
  if (hwnd_) ShowWindow(hwnd_, SW_RESTORE);
}
void Win32Window::close() {
  if (hwnd_) DestroyWindow(hwnd_);
}

Win32Window* Win32Window::from(HWND hwnd) {
  if (!hwnd || !IsWindow(hwnd)) return nullptr;
  if (GetWindowLongPtrW(hwnd, GWLP_WNDPROC) != reinterpret_cast<LONG_PTR>(&Win32Window::window_proc))
    return nullptr;
  return reinterpret_cast<Win32Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

void Win32Window::set_menu_bar(NativeMenu* menu) {
  if (!hwnd_) return;
  if (menu_bar_) menu_bar_->shown_in(nullptr);
  menu_bar_ = static_cast<Win32Menu*>(menu);
  // The window keeps its size; the client area, and the web view with it, gives up the
  // bar's height (WM_SIZE follows).
  SetMenu(hwnd_, menu_bar_ ? menu_bar_->as_bar() : nullptr);
  if (menu_bar_) menu_bar_->shown_in(hwnd_);
  DrawMenuBar(hwnd_);
}

void Win32Window::popup_menu(NativeMenu& menu, std::optional<PhysicalPosition> at) {
  if (!hwnd_) return;
  POINT point{};
  if (at) {
    point = {at->x, at->y};
    ClientToScreen(hwnd_, &point);
  } else {
    GetCursorPos(&point);
  }
  HWND hwnd = hwnd_;
  // The choice comes back here, while the core still holds the menu and its items.
  unsigned command = static_cast<Win32Menu&>(menu).track(hwnd, point.x, point.y);
  if (command == 0 || from(hwnd) != this) return;
  if (auto* item = Win32MenuItem::from_command(command)) item->choose(*this);
}

void Win32Window::set_fullscreen(bool fullscreen) {
  if (!hwnd_ || fullscreen == fullscreen_) return;
  if (fullscreen) {
    RECT frame{};
    GetWindowRect(hwnd_, &frame);
    windowed_style_ = GetWindowLongW(hwnd_, GWL_STYLE);
    windowed_position_ = {frame.left, frame.top};
    windowed_size_ = {static_cast<std::uint32_t>(frame.right - frame.left),
                      static_cast<std::uint32_t>(frame.bottom - frame.top)};
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST), &monitor);
    const RECT& all = monitor.rcMonitor;
    SetWindowLongW(hwnd_, GWL_STYLE, windowed_style_ & ~static_cast<long>(WS_CAPTION | WS_THICKFRAME));
    SetWindowPos(hwnd_, HWND_TOP, all.left, all.top, all.right - all.left, all.bottom - all.top,
                 SWP_FRAMECHANGED | SWP_NOOWNERZORDER);
  } else {
    SetWindowLongW(hwnd_, GWL_STYLE, windowed_style_);
    SetWindowPos(hwnd_, nullptr, windowed_position_.x, windowed_position_.y,
                 static_cast<int>(windowed_size_.width), static_cast<int>(windowed_size_.height),
                 SWP_FRAMECHANGED | SWP_NOOWNERZORDER | SWP_NOZORDER);
  }
  fullscreen_ = fullscreen;
}

bool Win32Window::press_menu_key(unsigned virtual_key) {
  if (!hwnd_ || !menu_bar_) return false;
  MenuAccelerator held = held_modifiers();
  if (auto* item = menu_bar_->find_accelerator(virtual_key, held)) {
    // Chosen on the loop's next turn, as a click on the bar is, outside whatever callback
    // (the web view's) brought the key here.
    PostMessageW(hwnd_, WM_COMMAND, item->command(), 0);
    return true;
  }
  // F10 alone opens the bar, and Alt with a letter or digit the bar's menu that it marks, as
  // in any Windows program, also while the web view has the keyboard.
  bool bare = !held.ctrl && !held.shift && !held.alt && !held.super;
  if (virtual_key == VK_F10 && bare) {
    PostMessageW(hwnd_, WM_SYSCOMMAND, SC_KEYMENU, 0);
    return true;
  }
  bool alnum = (virtual_key >= 'A' && virtual_key <= 'Z') || (virtual_key >= '0' && virtual_key <= '9');
  if (held.alt && !held.ctrl && !held.super && alnum &&
      menu_bar_->has_mnemonic(static_cast<wchar_t>(virtual_key))) {
    PostMessageW(hwnd_, WM_SYSCOMMAND, SC_KEYMENU,
                 static_cast<LPARAM>(towlower(static_cast<wint_t>(virtual_key))));
    return true;
  }
  return false;
}

bool translate_menu_key(const MSG& message) {
  if (message.message != WM_KEYDOWN && message.message != WM_SYSKEYDOWN) return false;
  auto* window = Win32Window::from(GetAncestor(message.hwnd, GA_ROOT));
  return window && window->press_menu_key(static_cast<unsigned>(message.wParam));
}

void Win32Window::apply_theme() {
  BOOL dark = theme_ == Theme::Dark;
  DwmSetWindowAttribute(hwnd_, kUseImmersiveDarkMode, &dark, sizeof dark);
}

__int64 __stdcall Win32Window::window_proc(HWND__* hwnd, unsigned message, unsigned __int64 wparam,
                                           __int64 lparam) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<Win32Window*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    self->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcW(hwnd, message, wparam, lparam);
  return guarded_or<__int64>(0, [&] { return self->handle(message, wparam, lparam); });
}

__int64 Win32Window::handle(unsigned message, unsigned __int64 wparam, __int64 lparam) {
  switch (message) {
    case WM_CLOSE:
      // The core decides (a page may hold the window open); no observer means close.
      if (!observer_ || observer_->close_requested()) DestroyWindow(hwnd_);
      return 0;
    case WM_COMMAND:
      // From the menu bar or a matched accelerator (press_menu_key), both with high word 0.
      if (lparam == 0 && HIWORD(wparam) == 0) {
        if (auto* item = Win32MenuItem::from_command(LOWORD(wparam))) item->choose(*this);
        return 0;
      }
      break;
    case WM_DESTROY: {
      // The menu bar belongs to the core, not to the window that Windows now destroys.
      if (menu_bar_) {
        menu_bar_->shown_in(nullptr);
        SetMenu(hwnd_, nullptr);
        menu_bar_ = nullptr;
      }
      SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
      hwnd_ = nullptr;
      if (auto* observer = std::exchange(observer_, nullptr)) observer->destroyed();
      return 0;
    }
    case WM_SIZE: {
      PhysicalSize size{LOWORD(lparam), HIWORD(lparam)};
      // A minimised window keeps its view at the size it had: the view is hidden instead,
      // and comes back as it was.
      bool minimised = wparam == SIZE_MINIMIZED;
      if (minimised != std::exchange(minimised_, minimised) && view_hooks_.minimised)
        view_hooks_.minimised(minimised);
      if (minimised) return 0;
      if (view_hooks_.resized) view_hooks_.resized(size);
      if (observer_) observer_->resized(size);
      return 0;
    }
    case WM_MOVE:
      if (view_hooks_.moved) view_hooks_.moved();
      if (observer_) observer_->moved(outer_position());
      return 0;
    case WM_ACTIVATE: {
      bool active = LOWORD(wparam) != WA_INACTIVE;
      if (observer_) observer_->focus_changed(active);
      // Windows gives the keyboard to the frame itself; the page is what the user means.
      LRESULT result = DefWindowProcW(hwnd_, message, wparam, lparam);
      if (active && !HIWORD(wparam) && view_hooks_.activated) view_hooks_.activated();
      return result;
    }
    case WM_GETMINMAXINFO: {
      // The system's largest frame may be less than the configured size on a small screen at
      // a high scale; the window has no size limits of its own, and keeps that size.
      auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
      info->ptMaxTrackSize.x = std::max<LONG>(info->ptMaxTrackSize.x, configured_outer_.width);
      info->ptMaxTrackSize.y = std::max<LONG>(info->ptMaxTrackSize.y, configured_outer_.height);
      return 0;
    }
    case WM_DPICHANGED: {
      // Windows suggests where the window goes at the new scale; take it.
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      if (observer_) observer_->scale_changed(HIWORD(wparam) / 96.0, inner_size());
      return 0;
    }
    case WM_SETTINGCHANGE:
      if (lparam && std::wstring_view(reinterpret_cast<const wchar_t*>(lparam)) == L"ImmersiveColorSet") {
        Theme now = system_theme();
        if (now != theme_) {
          theme_ = now;
          apply_theme();
          if (observer_) observer_->theme_changed(now);
        }
      }
      break;
    default: break;
  }
  return DefWindowProcW(hwnd_, message, wparam, lparam);
}

}  // namespace valdrun::platform::win32
