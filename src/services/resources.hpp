// The `resources` family, which closes the objects a page holds by number.
#pragma once

#include <span>

#include "bridge/family.hpp"
#include "bridge/host.hpp"
#include "bridge/resources.hpp"

namespace valdrun::services {

// The tables live with the host that hands them out; the families name them from here.
using bridge::invalid_resource_id;
using bridge::Resource;
using bridge::ResourceTable;

// `close`: the calling web view's table, then its window's, then the application's.
class ResourcesFamily final : public bridge::TableFamily<ResourcesFamily> {
 public:
  explicit ResourcesFamily(bridge::Host& host) : TableFamily(host) {}
  static constexpr std::string_view kName = "resources";
  static std::span<const bridge::Command<ResourcesFamily>> commands();
};

}  // namespace valdrun::services
