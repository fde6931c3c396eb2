// The GTK 3 + WebKitGTK 4.1 backend: the real program on Linux.
#pragma once

#include <map>
#include <set>
#include <vector>

#include "platform/platform.hpp"

using WebKitWebContext = struct _WebKitWebContext;

namespace valdrun::platform::gtk {

class GtkHostPlatform final : public Platform {
 public:
  GtkHostPlatform();
  ~GtkHostPlatform() override;

  std::string_view os_name() const override { return "linux"; }
  std::string scheme_origin(std::string_view scheme) const override;
  Result<std::unique_ptr<EventLoop>> create_event_loop() override;
  Result<std::unique_ptr<Window>> create_window(const config::WindowConfig& config,
                                                const config::Icon& icon) override;
  Result<std::unique_ptr<WebView>> create_webview(Window& window, WebViewSettings settings) override;
  Result<std::unique_ptr<Thread>> start_thread(std::string name, std::size_t stack_bytes, Task body) override;
  Result<> secure_random(std::span<std::uint8_t> out) override;
  std::optional<std::filesystem::path> known_folder(KnownFolder folder) const override;
  std::optional<std::filesystem::path> temp_dir() const override;
  std::optional<std::filesystem::path> executable_path() const override;
  PathFlavour path_flavour() const override { return PathFlavour::Posix; }
  Result<std::filesystem::path> current_dir() const override;
  Result<> open_link(std::string_view link, std::optional<std::string_view> program) override;
  // One program per profile: a later launch brings the running window to the front.
  Result<std::unique_ptr<ProfileClaim>> claim_profile(const std::filesystem::path& folder) override;
  std::vector<Monitor> monitors() const override;
  std::optional<Monitor> primary_monitor() const override;
  PhysicalPoint cursor_position() const override;
  Result<std::unique_ptr<NativeMenu>> create_menu() override;
  Result<std::unique_ptr<NativeMenuItem>> create_menu_item(const MenuItemSetup& setup, Task on_chosen) override;

 private:
  struct Engine {
    WebKitWebContext* context = nullptr;
    std::set<std::string, std::less<>> schemes;
  };
  // Web views with the same profile folder share one engine context (and its web and
  // network processes); a custom scheme is registered on it the first time a web view asks.
  Result<Engine*> engine_for(const std::optional<std::filesystem::path>& data_folder);

  bool initialized_ = false;
  // Claimed profiles, let go of only after the engines on them (the destructor's body).
  std::vector<std::unique_ptr<ProfileClaim>> claims_;
  std::map<std::string, Engine> engines_;
};

}  // namespace valdrun::platform::gtk
