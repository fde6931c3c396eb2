#include "services/webview.hpp"

#include "services/window.hpp"

namespace valdrun::services {

bool WebviewFamily::handle(bridge::Call& call) {
  if (call.command == "get_all_webviews") {
    host_.spawn([this, responder = call.responder] {
      json::array entries;
      for (auto& [window, webview] : host_.webview_labels()) {
        entries.push_back(json::object{{"windowLabel", window}, {"label", webview}});
      }
      responder.ok(entries);
    });
    return true;
  }
  bool position = call.command == "webview_position";
  if (!position && call.command != "webview_size") return false;
  host_.spawn([this, position, call = std::move(call)] {
    auto label = label_arg(call, call.webview_label);
    if (!label) return call.responder.fail(label.error());
    auto window_label = host_.window_of(*label);
    if (!window_label) return call.responder.fail("webview not found");
    // Each web view is its window's whole client area: at its origin, of its size.
    auto answered = host_.run_on_main([&]() -> platform::Result<json::value> {
      auto* window = host_.find_window(*window_label);
      if (!window) return std::unexpected("webview not found");
      return position ? position_json({0, 0}) : size_json(window->inner_size());
    });
    if (!answered) return call.responder.fail(answered.error());
    if (!*answered) return call.responder.fail(answered->error());
    call.responder.ok(**answered);
  });
  return true;
}

}  // namespace valdrun::services
