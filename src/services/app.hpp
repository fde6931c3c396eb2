// The `app` family: what the page may learn about the application itself.
#pragma once

#include <span>
#include <string_view>

#include "bridge/family.hpp"
#include "bridge/host.hpp"

namespace valdrun::services {

// The version of the application shell the page is told it runs in.
inline constexpr std::string_view kHostVersion = "2.0.6";

// `name`, `version` and `host_version`. The family's other commands are never granted, so
// they are not here.
class AppFamily final : public bridge::TableFamily<AppFamily> {
 public:
  explicit AppFamily(bridge::Host& host) : TableFamily(host) {}
  static constexpr std::string_view kName = "app";
  static std::span<const bridge::Command<AppFamily>> commands();
};

}  // namespace valdrun::services
