#include "services/window.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <utility>

#include "bridge/args.hpp"
#include "bridge/page_scripts.hpp"
#include "services/geometry.hpp"

namespace valdrun::services {

namespace embedded {
// `extern` makes this a declaration with external linkage; a const at namespace scope would
// otherwise be an empty view local to this file.
extern const std::string_view drag_region;
}

namespace {

using platform::Monitor;
using platform::PhysicalPosition;
using platform::PhysicalSize;
using platform::Window;

json::value monitor_json(const std::optional<Monitor>& monitor) {
  // No display is an answer, null, and not an error.
  if (!monitor) return nullptr;
  json::object out;
  out["name"] = monitor->name ? json::value(*monitor->name) : json::value(nullptr);
  out["size"] = size_json(monitor->size);
  out["position"] = position_json(monitor->position);
  out["scaleFactor"] = monitor->scale_factor;
  return out;
}

// A rectangle with 64-bit edges, so that right and bottom never overflow.
struct Rect {
  std::int64_t left, top, right, bottom;
  // Relies on the declaration order of the fields: left and top are set first, and being 64-bit
  // they widen the sums. A position of 2147483647 with a width of 100 gives 2147483747.
  Rect(PhysicalPosition position, PhysicalSize size)
      : left(position.x), top(position.y), right(left + size.width), bottom(top + size.height) {}
};

std::int64_t overlap(const Rect& a, const Rect& b) {
  // Spans 0..1920 and 1800..2600 share 1920 - 1800 = 120. Spans that only touch give 0, and
  // separate ones a negative number, so both factors are tested below: two negatives would
  // multiply to a positive area.
  auto width = std::min(a.right, b.right) - std::max(a.left, b.left);
  auto height = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
  return width > 0 && height > 0 ? width * height : 0;
}

// Squared distance between the nearest points of two rectangles that do not overlap.
double gap(const Rect& a, const Rect& b) {
  // At most one of the two differences is positive, and the 0 stands for spans that meet on this
  // axis. Between 0..1920 and 2000..2600 the result is 80. Working in double keeps the squares
  // from overflowing.
  auto dx = static_cast<double>(std::max<std::int64_t>({0, b.left - a.right, a.left - b.right}));
  auto dy = static_cast<double>(std::max<std::int64_t>({0, b.top - a.bottom, a.top - b.bottom}));
  return dx * dx + dy * dy;
}

using bridge::Answer, bridge::RunsOn;

// A query is asked of the window on the main thread, with the platform at hand for the ones
// about the screen: query(window, platform, arguments...). Its arguments other than the
// label are bound there, once the window is found.
Answer monitor_from_point(Window&, platform::Platform& platform, double x, double y) {
  auto monitors = platform.monitors();
  return monitor_json(monitor_at(monitors, {to_screen_pixel(x), to_screen_pixel(y)}));
}

Answer toggle_maximize(Window& window, platform::Platform&) {
  if (window.is_resizable()) {
    if (window.is_maximized()) {
      window.unmaximize();
    } else {
      window.maximize();
    }
  }
  return json::value(nullptr);
}

// The window is looked up on the main thread too: only there does it stay put.
template <auto query, bridge::Key... keys>
Answer ask_window(WindowFamily& family, const bridge::Call& call, bridge::Args& args) {
  auto label = bridge::label_arg(call, call.window_label);
  if (!label) return std::unexpected(label.error());
  auto& host = family.host();
  return bridge::on_loop(host, [&]() -> Answer {
    auto* window = host.find_window(*label);
    if (!window) return std::unexpected("window not found");
    return bridge::call_bound<query, keys...>(args, *window, host.platform());
  });
}

// A query that reads only the window, or the window and the screen.
template <auto read>
Answer plain(Window& window, platform::Platform& platform) {
  if constexpr (std::is_invocable_v<decltype(read), Window&>) {
    return json::value(read(window));
  } else {
    return json::value(read(window, platform));
  }
}

template <auto read>
constexpr bridge::Command<WindowFamily> query(std::string_view name) {
  return {name, RunsOn::Workers, ask_window<plain<read>>};
}

Answer all_windows(WindowFamily& family, const bridge::Call&) {
  json::array labels;
  for (auto& label : family.host().window_labels()) labels.emplace_back(label);
  return labels;
}

}  // namespace

std::int32_t to_screen_pixel(double coordinate) {
  // NaN fails both comparisons below and would reach the cast, which is undefined for it.
  if (std::isnan(coordinate)) return 0;
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  // The limits are tested before the cast because converting an out-of-range double is undefined.
  // 1e10 gives 2147483647, and -3.7 passes through to become -3.
  if (coordinate <= static_cast<double>(kMin)) return kMin;
  if (coordinate >= static_cast<double>(kMax)) return kMax;
  return static_cast<std::int32_t>(coordinate);
}

std::optional<Monitor> monitor_at(std::span<const Monitor> monitors, PhysicalPosition point) {
  for (const auto& monitor : monitors) {
    Rect area(monitor.position, monitor.size);
    // The left and top edges belong to a display, the right and bottom ones do not. With displays
    // at 0..1920 and 1920..3840, x = 1920 lies on the second alone.
    if (point.x >= area.left && point.x < area.right && point.y >= area.top && point.y < area.bottom) {
      return monitor;
    }
  }
  return std::nullopt;
}

std::optional<Monitor> monitor_of(std::span<const Monitor> monitors, PhysicalPosition position,
                                  PhysicalSize size) {
  Rect window(position, size);
  const Monitor* best = nullptr;
  std::int64_t best_overlap = 0;
  for (const auto& monitor : monitors) {
    auto shared = overlap(window, Rect(monitor.position, monitor.size));
    // The strict comparison keeps the earlier display on a tie and rules out one that shares no
    // area.
    if (shared > best_overlap) {
      best = &monitor;
      best_overlap = shared;
    }
  }
  if (best) return *best;
  // Reached when no display shares any area with the window, which includes a window of zero size.
  // Ties again go to the earlier display, and an empty list leaves `best` null, so the result is
  // none.
  double best_gap = std::numeric_limits<double>::infinity();
  for (const auto& monitor : monitors) {
    auto distance = gap(window, Rect(monitor.position, monitor.size));
    if (distance < best_gap) {
      best = &monitor;
      best_gap = distance;
    }
  }
  return best ? std::optional<Monitor>(*best) : std::nullopt;
}

std::span<const bridge::Command<WindowFamily>> WindowFamily::commands() {
  static constexpr auto kCommands = std::to_array<bridge::Command<WindowFamily>>({
      {"get_all_windows", RunsOn::Workers, bridge::bound<all_windows>},
      query<[](Window& w) { return w.scale_factor(); }>("scale_factor"),
      query<[](Window& w) { return position_json(w.inner_position()); }>("inner_position"),
      query<[](Window& w) { return position_json(w.outer_position()); }>("outer_position"),
      query<[](Window& w) { return size_json(w.inner_size()); }>("inner_size"),
      query<[](Window& w) { return size_json(w.outer_size()); }>("outer_size"),
      query<[](Window& w) { return w.is_fullscreen(); }>("is_fullscreen"),
      query<[](Window& w) { return w.is_minimized(); }>("is_minimized"),
      query<[](Window& w) { return w.is_maximized(); }>("is_maximized"),
      query<[](Window& w) { return w.is_focused(); }>("is_focused"),
      query<[](Window& w) { return w.is_decorated(); }>("is_decorated"),
      query<[](Window& w) { return w.is_resizable(); }>("is_resizable"),
      query<[](Window& w) { return w.is_maximizable(); }>("is_maximizable"),
      query<[](Window& w) { return w.is_minimizable(); }>("is_minimizable"),
      query<[](Window& w) { return w.is_closable(); }>("is_closable"),
      query<[](Window& w) { return w.is_visible(); }>("is_visible"),
      query<[](Window& w) { return w.is_enabled(); }>("is_enabled"),
      query<[](Window& w) { return w.title(); }>("title"),
      query<[](Window& w) { return theme_name(w.theme()); }>("theme"),
      query<[](Window& w, platform::Platform& p) {
        auto monitors = p.monitors();
        return monitor_json(monitor_of(monitors, w.outer_position(), w.outer_size()));
      }>("current_monitor"),
      query<[](Window&, platform::Platform& p) { return monitor_json(p.primary_monitor()); }>("primary_monitor"),
      {"monitor_from_point", RunsOn::Workers, ask_window<monitor_from_point, "x", "y">},
      query<[](Window&, platform::Platform& p) {
        json::array out;
        for (const auto& monitor : p.monitors()) out.push_back(monitor_json(monitor));
        return out;
      }>("available_monitors"),
      query<[](Window&, platform::Platform& p) {
        auto cursor = p.cursor_position();
        return json::object{{"x", cursor.x}, {"y", cursor.y}};
      }>("cursor_position"),
      {"internal_toggle_maximize", RunsOn::Workers, ask_window<toggle_maximize>},
  });
  return kCommands;
}

std::string WindowFamily::init_script() const {
  return bridge::fill(embedded::drag_region, {{"OS_NAME", host().platform().os_name()}});
}

}  // namespace valdrun::services
