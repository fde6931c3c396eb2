#pragma once

#include <optional>
#include <string>
#include <variant>

namespace valdrun::config {

// Where a window's first page comes from.
struct ExternalUrl {
  std::string url;  // http(s) and custom-scheme URLs alike: used unchanged
};
struct AppPath {
  std::string path;  // a path inside the application, resolved by the start-page rule
};
using WindowUrl = std::variant<AppPath, ExternalUrl>;

enum class TitleBarStyle { Visible, Transparent, Overlay };

// One window of the compiled-in configuration. Field order follows the configuration
// record; sizes and positions are logical pixels.
struct WindowConfig {
  std::string label;
  bool create = true;
  WindowUrl url = AppPath{"index.html"};
  std::optional<std::string> user_agent;
  bool drag_drop_enabled = true;
  bool center = false;
  std::optional<double> x;
  std::optional<double> y;
  double width = 800.0;
  double height = 600.0;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  std::string title;
  bool fullscreen = false;
  bool focus = true;
  bool transparent = false;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool always_on_bottom = false;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  std::optional<std::string> theme;  // none: follow the system
  TitleBarStyle title_bar_style = TitleBarStyle::Visible;
  bool hidden_title = false;
  bool accept_first_mouse = false;
  std::optional<std::string> tabbing_identifier;
  std::optional<std::string> additional_browser_args;
  bool shadow = true;
  std::optional<std::string> window_effects;
  bool incognito = false;
  std::optional<std::string> parent;
  std::optional<std::string> proxy_url;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
};

}  // namespace valdrun::config
