/*
 * Implements the platform interface for Windows, mostly by forwarding to free functions and
 * classes of the win32 namespace. Two things are set up late and then kept: create_event_loop
 * prepares DPI awareness and OLE, and create_webview makes the engine runtime. A program therefore
 * asks for its event loop first, then a window, then a web view in that window. Steps that can
 * fail hand their error text back in a Result.
 */
#include "platform/win32/win32_platform.hpp"

#include <windows.h>
// after windows.h
#include <fcntl.h>
#include <io.h>
#include <ole2.h>

#include <cstdio>

#include "platform/win32/display.hpp"
#include "platform/win32/menu.hpp"
#include "platform/win32/message_loop.hpp"
#include "platform/win32/os.hpp"
#include "platform/win32/webview.hpp"
#include "platform/win32/webview2.hpp"
#include "platform/win32/window.hpp"

namespace valdrun::platform::win32 {

Win32Platform::Win32Platform(std::unique_ptr<engine::Runtime> runtime) : runtime_(std::move(runtime)) {}

Win32Platform::~Win32Platform() {
  // Members are destroyed only after this body has run, so without the reset the runtime would let
  // go of whatever COM objects it holds after OLE had shut down.
  runtime_.reset();
  // Balances the one successful OleInitialize. OLE counts per thread, so the platform has to be
  // destroyed on the thread that made the first event loop.
  if (ole_initialized_) OleUninitialize();
}

std::string Win32Platform::scheme_origin(std::string_view scheme) const {
  // The qualifier matters here and in the forwards below: the bare name would find this member
  // first and recurse without end.
  return win32::scheme_origin(scheme);
}

Result<std::unique_ptr<EventLoop>> Win32Platform::create_event_loop() {
  if (!ole_initialized_) {
    // Before any window: the DPI awareness applies to windows made after it.
    enable_dpi_awareness();
    // A single-threaded apartment, as the web view runtime and drag and drop require.
    HRESULT hr = OleInitialize(nullptr);
    // S_FALSE, for a thread already initialized, passes as success and still needs its
    // OleUninitialize. A thread already in a multithreaded apartment fails here, and the flag
    // stays false, so a later call tries again.
    if (FAILED(hr))
      return std::unexpected("failed to initialize COM: " + system_message(static_cast<unsigned long>(hr)));
    ole_initialized_ = true;
  }
  return std::make_unique<MessageLoop>();
}

Result<std::unique_ptr<Window>> Win32Platform::create_window(const config::WindowConfig& config,
                                                             const config::Icon& icon) {
  auto window = Win32Window::create(config, icon);
  if (!window) return std::unexpected(window.error());
  // The Result for the concrete class is a different type from the interface's, so the pointer is
  // moved out and wrapped again.
  return std::unique_ptr<Window>(std::move(*window));
}

Result<std::unique_ptr<WebView>> Win32Platform::create_webview(Window& window, WebViewSettings settings) {
  auto* native = dynamic_cast<Win32Window*>(&window);
  MessageLoop* loop = current_loop();
  // A Win32Window outlives its HWND: WM_DESTROY sets the handle to null while the object remains,
  // so both checks are needed.
  if (!native || !native->hwnd()) return std::unexpected("the window is gone");
  if (!loop) return std::unexpected("no event loop runs on this thread");
  // A runtime given to the constructor is kept; otherwise the first web view makes one and later
  // views share it.
  if (!runtime_) runtime_ = make_webview2_runtime();
  auto webview = Win32WebView::create(*runtime_, *loop, *native, std::move(settings));
  if (!webview) return std::unexpected(webview.error());
  return std::unique_ptr<WebView>(std::move(*webview));
}

Result<std::unique_ptr<Thread>> Win32Platform::start_thread(std::string name, std::size_t stack_bytes,
                                                            Task body) {
  return win32::start_thread(std::move(name), stack_bytes, std::move(body));
}

Result<> Win32Platform::secure_random(std::span<std::uint8_t> out) {
  return win32::secure_random(out);
}

std::optional<std::filesystem::path> Win32Platform::known_folder(KnownFolder folder) const {
  return win32::known_folder(folder);
}

std::optional<std::filesystem::path> Win32Platform::temp_dir() const {
  return win32::temp_dir();
}

std::optional<std::filesystem::path> Win32Platform::executable_path() const {
  return win32::executable_path();
}

Result<std::filesystem::path> Win32Platform::current_dir() const {
  return win32::current_dir();
}

Result<> Win32Platform::open_link(std::string_view link, std::optional<std::string_view> program) {
  return win32::open_link(link, program);
}

std::vector<Monitor> Win32Platform::monitors() const {
  return win32::monitors();
}

std::optional<Monitor> Win32Platform::primary_monitor() const {
  return win32::primary_monitor();
}

PhysicalPoint Win32Platform::cursor_position() const {
  return win32::cursor_position();
}

Result<std::unique_ptr<NativeMenu>> Win32Platform::create_menu() {
  return std::make_unique<Win32Menu>();
}

Result<std::unique_ptr<NativeMenuItem>> Win32Platform::create_menu_item(const MenuItemSetup& setup,
                                                                        Task on_chosen) {
  auto item = Win32MenuItem::make(setup, std::move(on_chosen));
  if (!item) return std::unexpected(item.error());
  return std::unique_ptr<NativeMenuItem>(std::move(*item));
}

}  // namespace valdrun::platform::win32

namespace valdrun::platform {
std::unique_ptr<Platform> create_platform() {
  // The program's few messages end with a line feed, as everywhere, not the C runtime's
  // text-mode CR LF.
  _setmode(_fileno(stderr), _O_BINARY);
  return std::make_unique<win32::Win32Platform>();
}
}  // namespace valdrun::platform
