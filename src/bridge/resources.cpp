/*
 * Keeps shared host objects under random 32-bit ids and gives them up one at a time or all at
 * once. Removal moves objects out of the map under the lock and calls release only after
 * unlocking, so a release may use the table again without deadlock.
 */
#include "bridge/resources.hpp"

#include <array>
#include <bit>

namespace valdrun::bridge {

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
    // try_emplace changes nothing when the id is taken, and the loop draws again. The resource is
    // passed as a copy, so it is still there for that next round.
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

}  // namespace valdrun::bridge
