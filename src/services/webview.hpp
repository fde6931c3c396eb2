// The `webview` family: the page's web views and where they sit in their windows.
#pragma once

#include <string_view>

#include "bridge/family.hpp"
#include "bridge/host.hpp"

namespace valdrun::services {

// `get_all_webviews`, `webview_position` and `webview_size`. Developer tools are not built
// in, so `internal_toggle_devtools` is not one of the family's commands.
class WebviewFamily final : public bridge::Family {
 public:
  explicit WebviewFamily(bridge::Host& host) : host_(host) {}
  std::string_view name() const override { return "webview"; }
  bool handle(bridge::Call& call) override;

 private:
  bridge::Host& host_;
};

}  // namespace valdrun::services
