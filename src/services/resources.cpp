#include "services/resources.hpp"

#include <array>

#include "bridge/args.hpp"

namespace valdrun::services {

namespace {

bridge::Answer close(ResourcesFamily& family, const bridge::Call& call, std::uint32_t rid) {
  auto& host = family.host();
  // One table at a time, each lock taken once: web view, window, application.
  auto closed = [&](const std::shared_ptr<ResourceTable>& table) { return table && table->close(rid); };
  bool done = closed(host.webview_resources(call.webview_label));
  if (!done) done = closed(host.window_resources(call.window_label));
  if (!done) done = host.app_resources().close(rid).has_value();
  if (!done) return std::unexpected(invalid_resource_id(rid));
  return json::value(nullptr);
}

}  // namespace

std::span<const bridge::Command<ResourcesFamily>> ResourcesFamily::commands() {
  static constexpr auto kCommands = std::to_array<bridge::Command<ResourcesFamily>>({
      {"close", bridge::RunsOn::Loop, bridge::bound<close, "rid">},
  });
  return kCommands;
}

}  // namespace valdrun::services
