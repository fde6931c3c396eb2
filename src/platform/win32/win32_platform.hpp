// The Win32 + WebView2 backend: the real program on Windows.
#pragma once

#include "platform/platform.hpp"
#include "platform/win32/engine.hpp"

namespace valdrun::platform::win32 {

class MessageLoop;

// Owns the engine runtime and the OLE initialization behind it. Windows and web views pass to the
// caller, who should destroy them before the platform, since its destructor ends both.
class Win32Platform final : public Platform {
 public:
  // The runtime to create web views with; the installed WebView2 runtime when none is given.
  explicit Win32Platform(std::unique_ptr<engine::Runtime> runtime = nullptr);
  ~Win32Platform() override;

  std::string_view os_name() const override { return "windows"; }
  std::string scheme_origin(std::string_view scheme) const override;
  // The first successful call initializes OLE on the calling thread; later calls only make another
  // loop.
  Result<std::unique_ptr<EventLoop>> create_event_loop() override;
  Result<std::unique_ptr<Window>> create_window(const config::WindowConfig& config,
                                                const config::Icon& icon) override;
  // Fails unless the window is a Win32Window with a live handle and the calling thread has a
  // current event loop.
  Result<std::unique_ptr<WebView>> create_webview(Window& window, WebViewSettings settings) override;
  Result<std::unique_ptr<Thread>> start_thread(std::string name, std::size_t stack_bytes, Task body) override;
  Result<> secure_random(std::span<std::uint8_t> out) override;
  PathFlavour path_flavour() const override { return PathFlavour::Windows; }
  std::optional<std::filesystem::path> known_folder(KnownFolder folder) const override;
  std::optional<std::filesystem::path> temp_dir() const override;
  std::optional<std::filesystem::path> executable_path() const override;
  Result<std::filesystem::path> current_dir() const override;
  Result<> open_link(std::string_view link, std::optional<std::string_view> program) override;
  std::vector<Monitor> monitors() const override;
  std::optional<Monitor> primary_monitor() const override;
  PhysicalPoint cursor_position() const override;
  Result<std::unique_ptr<NativeMenu>> create_menu() override;
  Result<std::unique_ptr<NativeMenuItem>> create_menu_item(const MenuItemSetup& setup,
                                                           Task on_chosen) override;

 private:
  // Null until the first web view is made, unless the constructor was given one.
  std::unique_ptr<engine::Runtime> runtime_;
  // Set only once OleInitialize has succeeded, so that the destructor never undoes an
  // initialization that did not happen.
  bool ole_initialized_ = false;
};

}  // namespace valdrun::platform::win32
