/*
 * Answers the page's questions about the application from a fixed table: its product name and
 * package version come from the host's context, the shell version from a constant.
 */
#include "services/app.hpp"

#include <array>

namespace valdrun::services {

std::span<const bridge::Command<AppFamily>> AppFamily::commands() {
  using bridge::Answer, bridge::Args, bridge::Call, bridge::RunsOn;
  // Static storage keeps the returned span valid after the call.
  static constexpr auto kCommands = std::to_array<bridge::Command<AppFamily>>({
      {"name", RunsOn::Loop,
       [](AppFamily& f, const Call&, Args&) -> Answer {
         return json::value(f.host().context().identity.product_name);
       }},
      {"version", RunsOn::Loop,
       [](AppFamily& f, const Call&, Args&) -> Answer {
         return json::value(config::to_string(f.host().context().package.version));
       }},
      {"host_version", RunsOn::Loop, [](AppFamily&, const Call&, Args&) -> Answer { return json::value(kHostVersion); }},
  });
  return kCommands;
}

}  // namespace valdrun::services
