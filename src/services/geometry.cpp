#include "services/geometry.hpp"

namespace valdrun::services {

json::value size_json(platform::PhysicalSize size) {
  return json::object{{"width", size.width}, {"height", size.height}};
}

json::value position_json(platform::PhysicalPosition position) {
  return json::object{{"x", position.x}, {"y", position.y}};
}

std::string_view theme_name(platform::Theme theme) {
  return theme == platform::Theme::Dark ? "dark" : "light";
}

}  // namespace valdrun::services
