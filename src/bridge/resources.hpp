// Host objects made for a page and known to it only by number, and the tables that hold
// them: what the host hands the families, one table per web view, per window and for the
// application.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/platform.hpp"

namespace valdrun::bridge {

// Any object a page may hold by id: an image, a menu or one of its items.
class Resource {
 public:
  virtual ~Resource() = default;
  // Runs once, when the page closes the id or the table's owner goes. Users that still
  // share the object keep it alive afterwards.
  virtual void release() {}
};

// "The resource id N is invalid."
std::string invalid_resource_id(std::uint32_t id);

// Id to object, ordered by id. Each table has its own lock, held for one entry at a time and
// never while a release runs.
class ResourceTable {
 public:
  explicit ResourceTable(platform::Platform& platform) : platform_(platform) {}
  ResourceTable(const ResourceTable&) = delete;
  ResourceTable& operator=(const ResourceTable&) = delete;
  // The owner is going: whatever the page left open is released now.
  ~ResourceTable() { clear(); }

  // Ids are random so that a page can neither predict nor enumerate them.
  std::expected<std::uint32_t, std::string> add(std::shared_ptr<Resource> resource);

  // The object under id when it is a T; the invalid-id error when absent or of another kind.
  template <typename T>
  std::expected<std::shared_ptr<T>, std::string> get(std::uint32_t id) const {
    std::shared_ptr<Resource> found;
    {
      std::lock_guard lock(mutex_);
      if (auto it = entries_.find(id); it != entries_.end()) found = it->second;
    }
    auto typed = std::dynamic_pointer_cast<T>(std::move(found));
    if (!typed) return std::unexpected(invalid_resource_id(id));
    return typed;
  }

  // Removes the object and releases it; the invalid-id error when the id is absent.
  std::expected<void, std::string> close(std::uint32_t id);
  // Removes and releases everything.
  void clear();

 private:
  platform::Platform& platform_;
  mutable std::mutex mutex_;
  std::map<std::uint32_t, std::shared_ptr<Resource>> entries_;
};

}  // namespace valdrun::bridge
