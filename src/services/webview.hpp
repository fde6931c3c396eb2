// The `webview` family: the page's web views and where they sit in their windows.
#pragma once

#include <span>
#include <string_view>

#include "bridge/family.hpp"
#include "bridge/host.hpp"

namespace valdrun::services {

// `get_all_webviews`, `webview_position` and `webview_size`. Developer tools are not built
// in, so `internal_toggle_devtools` is not one of the family's commands.
class WebviewFamily final : public bridge::TableFamily<WebviewFamily> {
 public:
  explicit WebviewFamily(bridge::Host& host) : TableFamily(host) {}
  static constexpr std::string_view kName = "webview";
  static std::span<const bridge::Command<WebviewFamily>> commands();
};

}  // namespace valdrun::services
