#include "services/resources.hpp"

#include <array>
#include <bit>

#include "bridge/args.hpp"

namespace valdrun::services {

std::string invalid_resource_id(std::uint32_t id) {
  return "The resource id " + std::to_string(id) + " is invalid.";
}

std::expected<std::uint32_t, std::string> ResourceTable::add(std::shared_ptr<Resource> resource) {
  while (true) {
    // Drawn outside the lock: the random source may block for a moment.
    std::array<std::uint8_t, 4> bytes{};
    if (auto drawn = platform_.secure_random(bytes); !drawn) {
      return std::unexpected("failed to draw a resource id: " + drawn.error());
    }
    auto id = std::bit_cast<std::uint32_t>(bytes);
    std::lock_guard lock(mutex_);
    if (entries_.try_emplace(id, resource).second) return id;
  }
}

std::expected<void, std::string> ResourceTable::close(std::uint32_t id) {
  std::shared_ptr<Resource> removed;
  {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return std::unexpected(invalid_resource_id(id));
    removed = std::move(it->second);
    entries_.erase(it);
  }
  removed->release();
  return {};
}

void ResourceTable::clear() {
  std::map<std::uint32_t, std::shared_ptr<Resource>> removed;
  {
    std::lock_guard lock(mutex_);
    removed.swap(entries_);
  }
  for (auto& [id, resource] : removed) resource->release();
}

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
