#include "window/compositing.hpp"

#include <algorithm>
#include <cctype>
#include <string>

namespace valdrun::window {

bool is_software_renderer(std::string_view renderer) {
  std::string lower(renderer);
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
  for (std::string_view name : {"llvmpipe", "softpipe", "lavapipe", "swrast", "software rasterizer"}) {
    if (lower.find(name) != std::string::npos) return true;
  }
  return false;
}

Compositing compositing_for(std::optional<std::string_view> renderer) {
  if (!renderer || renderer->empty() || is_software_renderer(*renderer)) return Compositing::NotComposited;
  return Compositing::Composited;
}

}  // namespace valdrun::window
