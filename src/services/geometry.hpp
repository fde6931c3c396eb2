// How a window's geometry and theme are written for a page, the same in the window and
// web view families' answers and in the window events the application emits.
#pragma once

#include <string_view>

#include "common/json.hpp"
#include "platform/platform.hpp"

namespace valdrun::services {

// {"width", "height"} and {"x", "y"}, in that order.
json::value size_json(platform::PhysicalSize size);
json::value position_json(platform::PhysicalPosition position);
// "dark" or "light".
std::string_view theme_name(platform::Theme theme);

}  // namespace valdrun::services
