// The `window` family: what the page may learn about its window and the screen around it,
// and the maximize toggle behind a double click on a drag region.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "bridge/family.hpp"
#include "bridge/host.hpp"
#include "common/json.hpp"

namespace valdrun::services {

// A screen coordinate as the page gives it, in whole pixels: truncated toward zero,
// saturated at the limits, and 0 for NaN.
std::int32_t to_screen_pixel(double coordinate);

// The display whose rectangle holds the point; none off every display.
std::optional<platform::Monitor> monitor_at(std::span<const platform::Monitor> monitors,
                                            platform::PhysicalPosition point);
// The display a window overlaps most, or the nearest one when it overlaps none.
std::optional<platform::Monitor> monitor_of(std::span<const platform::Monitor> monitors,
                                            platform::PhysicalPosition position, platform::PhysicalSize size);

// The queries every window answers (sizes, positions, states, title, theme, monitors,
// cursor), `get_all_windows`, and `internal_toggle_maximize`. They run on the worker pool
// and ask the main thread. The drag-region script is the family's page script.
class WindowFamily final : public bridge::TableFamily<WindowFamily> {
 public:
  explicit WindowFamily(bridge::Host& host) : TableFamily(host) {}
  static constexpr std::string_view kName = "window";
  static std::span<const bridge::Command<WindowFamily>> commands();
  std::string init_script() const override;
};

}  // namespace valdrun::services
