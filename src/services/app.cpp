#include "services/app.hpp"

#include <array>

#include "bridge/args.hpp"

namespace valdrun::services {

namespace {

using bridge::Answer, bridge::Call, bridge::RunsOn, bridge::bound;

Answer product_name(AppFamily& family, const Call&) {
  return json::value(family.host().context().identity.product_name);
}

Answer package_version(AppFamily& family, const Call&) {
  return json::value(config::to_string(family.host().context().package.version));
}

Answer host_version(AppFamily&, const Call&) {
  return json::value(kHostVersion);
}

}  // namespace

std::span<const bridge::Command<AppFamily>> AppFamily::commands() {
  static constexpr auto kCommands = std::to_array<bridge::Command<AppFamily>>({
      {"name", RunsOn::Loop, bound<product_name>},
      {"version", RunsOn::Loop, bound<package_version>},
      {"host_version", RunsOn::Loop, bound<host_version>},
  });
  return kCommands;
}

}  // namespace valdrun::services
