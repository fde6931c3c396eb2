#include "services/webview.hpp"

#include <array>

#include "bridge/args.hpp"
#include "services/geometry.hpp"

namespace valdrun::services {

namespace {

using bridge::Answer, bridge::Call, bridge::RunsOn, bridge::bound;

Answer all_webviews(WebviewFamily& family, const Call&) {
  json::array entries;
  for (auto& [window, webview] : family.host().webview_labels()) {
    entries.push_back(json::object{{"windowLabel", window}, {"label", webview}});
  }
  return entries;
}

// Each web view is its window's whole client area: at its origin, of its size.
template <bool Position>
Answer placement(WebviewFamily& family, const Call& call) {
  auto label = bridge::label_arg(call, call.webview_label);
  if (!label) return std::unexpected(label.error());
  auto& host = family.host();
  auto window_label = host.window_of(*label);
  if (!window_label) return std::unexpected("webview not found");
  return bridge::on_loop(host, [&]() -> Answer {
    auto* window = host.find_window(*window_label);
    if (!window) return std::unexpected("webview not found");
    return Position ? position_json({0, 0}) : size_json(window->inner_size());
  });
}

}  // namespace

std::span<const bridge::Command<WebviewFamily>> WebviewFamily::commands() {
  static constexpr auto kCommands = std::to_array<bridge::Command<WebviewFamily>>({
      {"get_all_webviews", RunsOn::Workers, bound<all_webviews>},
      {"webview_position", RunsOn::Workers, bound<placement<true>>},
      {"webview_size", RunsOn::Workers, bound<placement<false>>},
  });
  return kCommands;
}

}  // namespace valdrun::services
