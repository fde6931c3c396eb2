// The `window` and `webview` families as the page calls them, and the screen geometry they
// answer from.
#include "services/window.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "services/service_bridge.hpp"
#include "support/app_harness.hpp"

namespace valdrun::services {
namespace {

using platform::Monitor;
using testing::error_text;

// An error is wrapped in angle brackets, so it cannot equal an expected JSON value, and a mismatch
// still prints what the call said.
std::string written(const testing::Answer& answer) {
  return answer.ok ? json::write(answer.value) : "<error: " + json::write(answer.value) + ">";
}

TEST(Window, LabelNamesTheWindowOrDefaultsToTheCallersOwn) {
  testing::ServiceBridge services;
  // A missing, null or empty label stands for the caller's own window, which in these calls is
  // "main".
  for (std::string body : {"{}", R"({"label":null})", R"({"label":""})", R"({"label":"main"})"}) {
    EXPECT_EQ(written(services.call("plugin:window|title", body)), "\"Valdrun\"") << body;
  }
  // Labels are compared exactly, so a different letter case names no window.
  EXPECT_EQ(error_text(services.call("plugin:window|title", R"({"label":"Main"})")), "window not found");
  EXPECT_EQ(error_text(services.call("plugin:window|is_visible", R"({"label":"other"})")),
            "window not found");
  // Even the questions about the screen go through a window.
  EXPECT_EQ(error_text(services.call("plugin:window|primary_monitor", R"({"label":"other"})")),
            "window not found");
  // A number is an argument error and does not fall back to the default as null does.
  EXPECT_EQ(error_text(services.call("plugin:window|title", R"({"label":5})")),
            "invalid args `label` for command `title`: invalid type: integer `5`, expected a string");
}

TEST(Window, GeometryIsInPhysicalPixels) {
  // The scale shows that sizes are multiplied out: the window is 800 by 600 in logical units, so
  // 1.5 gives 1200 by 900.
  testing::ServiceBridge services({.scale_factor = 1.5});
  const std::pair<std::string, std::string> cases[] = {
      {"scale_factor", "1.5"},
      {"inner_size", R"({"width":1200,"height":900})"},
      {"outer_size", R"({"width":1200,"height":900})"},
      {"inner_position", R"({"x":0,"y":0})"},
      {"outer_position", R"({"x":0,"y":0})"},
      {"is_fullscreen", "false"},
      {"is_maximized", "false"},
      {"is_resizable", "true"},
      {"is_closable", "true"},
      {"is_visible", "true"},
      {"theme", "\"light\""},
  };
  for (const auto& [command, expected] : cases) {
    EXPECT_EQ(written(services.call("plugin:window|" + command)), expected) << command;
  }
}

TEST(Window, MonitorFromPointTakesWholePixelsAndHasNoNearestFallback) {
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  // EDGE starts at 2147483147 and is 1000 wide, so its right edge lies beyond the 32-bit range and
  // a sum kept in 32 bits would overflow. FAR-LEFT begins at the lowest value. Together they catch
  // coordinates that are clamped to the range.
  testing::ServiceBridge services({.monitors = {
                                       {"LEFT", {1280, 1024}, {-1280, 0}, 1.0},
                                       {std::nullopt, {1920, 1080}, {0, 0}, 1.5},
                                       {"EDGE", {1000, 10}, {kMax - 500, 0}, 2.0},
                                       {"FAR-LEFT", {10, 10}, {kMin, 0}, 1.0},
                                   }});
  const std::string left =
      R"({"name":"LEFT","size":{"width":1280,"height":1024},"position":{"x":-1280,"y":0},"scaleFactor":1})";
  const std::string primary =
      R"({"name":null,"size":{"width":1920,"height":1080},"position":{"x":0,"y":0},"scaleFactor":1.5})";
  // Fractions are cut before the search: -0.9 becomes 0 and lands on the primary display, where
  // rounding down would give -1 and LEFT. LEFT covers -1280 up to but not including 0. A value of
  // 1e12 is clamped to 2147483647, which is 500 pixels into EDGE, and -1e12 is clamped to the
  // first column of FAR-LEFT.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"x":-1,"y":5})", left},
      {R"({"x":-0.9,"y":5.9})", primary},  // truncated toward zero
      {R"({"x":1919,"y":1079})", primary},
      {R"({"x":1920,"y":0})", "null"},  // right and bottom edges lie outside
      {R"({"x":100000,"y":100000})", "null"},
      {R"({"x":1e12,"y":1})",
       R"({"name":"EDGE","size":{"width":1000,"height":10},"position":{"x":2147483147,"y":0},"scaleFactor":2})"},
      {R"({"x":-1e12,"y":1})",
       R"({"name":"FAR-LEFT","size":{"width":10,"height":10},"position":{"x":-2147483648,"y":0},"scaleFactor":1})"},
  };
  for (const auto& [body, expected] : cases) {
    EXPECT_EQ(written(services.call("plugin:window|monitor_from_point", body)), expected) << body;
  }
  // The primary display is second in the list, so being listed first does not make a display
  // primary. Its missing name is written as null.
  EXPECT_EQ(written(services.call("plugin:window|primary_monitor")), primary);
  EXPECT_EQ(written(services.call("plugin:window|current_monitor")), primary);
  EXPECT_EQ(
      error_text(services.call("plugin:window|monitor_from_point", R"({"x":1})")),
      "invalid args `y` for command `monitor_from_point`: command monitor_from_point missing required key y");
  EXPECT_EQ(error_text(services.call("plugin:window|monitor_from_point", R"({"x":"1","y":1})")),
            "invalid args `x` for command `monitor_from_point`: invalid type: string \"1\", expected f64");
}

TEST(Window, NotANumberCoordinateMeansZero) {
  // JSON text cannot carry a NaN, so the call is built by hand and given to the family directly,
  // without the bridge and its parser.
  testing::FakeHost host;
  WindowFamily family(host);
  std::optional<bridge::InvokeResponse> out;
  bridge::Call call{.command = "monitor_from_point",
                    .body = json::value(json::object{{"x", std::nan("")}, {"y", std::nan("")}}),
                    .window_label = "main",
                    .webview_label = "main",
                    .responder = bridge::Responder([&](bridge::InvokeResponse r) { out = std::move(r); })};
  // The responder fills the variable before handle() returns, so the answer can be checked at
  // once. The next assertion also guards the std::get that follows it.
  ASSERT_TRUE(family.handle(call));
  ASSERT_TRUE(out && std::holds_alternative<bridge::JsonText>(*out));
  EXPECT_THAT(std::get<bridge::JsonText>(*out).text, ::testing::StartsWith(R"({"name":"HEADLESS-1",)"));
  EXPECT_EQ(to_screen_pixel(-2.99), -2);
}

TEST(Window, OneDisplayIsTheWholeListAndTheCursorMayBeFractional) {
  // Both values are exact in binary, so their text compares reliably. Unlike the coordinates given
  // to monitor_from_point, the cursor position keeps its fraction.
  testing::ServiceBridge services({.cursor_x = -10.5, .cursor_y = 3.25});
  auto all = services.call("plugin:window|available_monitors");
  auto primary = services.call("plugin:window|primary_monitor");
  ASSERT_TRUE(all.ok && primary.ok);
  EXPECT_EQ(json::write(all.value), "[" + json::write(primary.value) + "]");
  EXPECT_EQ(written(services.call("plugin:window|cursor_position")), R"({"x":-10.5,"y":3.25})");
}

TEST(Window, CurrentMonitorIsTheMostOverlappedElseTheNearest) {
  const std::vector<Monitor> monitors{
      {"A", {1000, 1000}, {-3000, 0}, 1.0},
      {"B", {1000, 1000}, {5000, 0}, 1.0},
      {"C", {1000, 1000}, {700, 0}, 1.0},
  };
  // An unnamed display gives "-" and no display gives "none", so the two cannot be confused.
  auto name = [](const std::optional<Monitor>& m) { return m ? m->name.value_or("-") : "none"; };
  // The window spans 600 to 1000 and C begins at 700, so 300 of its 400 columns lie on C and none
  // on A or B.
  EXPECT_EQ(name(monitor_of(monitors, {600, 0}, {400, 300})), "C");            // wholly on C
  EXPECT_EQ(name(monitor_of(monitors, {-2100, 0}, {200, 100})), "A");          // 100 px on A, none elsewhere
  // The span covers only the first two displays. C would otherwise win, since the window reaches
  // 800 and C starts at 700.
  EXPECT_EQ(name(monitor_of({monitors.data(), 2}, {0, 0}, {800, 600})), "A");  // 2000 px from A, 4200 from B
  EXPECT_EQ(name(monitor_of({}, {0, 0}, {800, 600})), "none");
}

TEST(Window, ToggleMaximizeOnlyWhenResizable) {
  testing::ServiceBridge services;
  // An odd number of toggles leaves the window maximized, so the check after the loop can tell a
  // refused toggle ("true") from one that went through ("false").
  for (std::string expected : {"true", "false", "true"}) {
    EXPECT_EQ(written(services.call("plugin:window|internal_toggle_maximize")), "null");
    EXPECT_EQ(written(services.call("plugin:window|is_maximized")), expected);
  }
  services.host.main_window().set_resizable(false);
  // A window that cannot be resized ignores the toggle without an error, so the page sees the same
  // null either way.
  EXPECT_EQ(written(services.call("plugin:window|internal_toggle_maximize")), "null");
  EXPECT_EQ(written(services.call("plugin:window|is_maximized")), "true");
}

TEST(Window, ListsWindowsAndWebviews) {
  testing::ServiceBridge services;
  // The label is not read for this command: 7 would be refused where a label is expected, but here
  // the list is returned.
  EXPECT_EQ(written(services.call("plugin:window|get_all_windows", R"({"label":7})")), R"(["main"])");
  EXPECT_EQ(written(services.call("plugin:webview|get_all_webviews")),
            R"([{"windowLabel":"main","label":"main"}])");
}

TEST(Webview, FillsItsWindowsClientArea) {
  // At a scale of 2 the 800 by 600 client area becomes 1600 by 1200, and the webview starts at its
  // corner.
  testing::ServiceBridge services({.scale_factor = 2});
  for (std::string body : {"{}", R"({"label":""})", R"({"label":"main"})"}) {
    EXPECT_EQ(written(services.call("plugin:webview|webview_size", body)), R"({"width":1600,"height":1200})");
    EXPECT_EQ(written(services.call("plugin:webview|webview_position", body)), R"({"x":0,"y":0})");
  }
  EXPECT_EQ(error_text(services.call("plugin:webview|webview_size", R"({"label":"other"})")),
            "webview not found");
  EXPECT_EQ(error_text(services.call("plugin:webview|webview_position", R"({"label":"other"})")),
            "webview not found");
  // The refusal is the text for an unknown command, without the "plugin:" prefix that an
  // access-list refusal carries.
  EXPECT_EQ(error_text(services.call("plugin:webview|internal_toggle_devtools")),
            "Command internal_toggle_devtools not found");
}

TEST(Window, DragRegionScriptKnowsTheSystem) {
  testing::ServiceBridge services({.os_name = "linux"});
  // A separate family on the same host is enough, since the script depends on the host's system
  // name and not on a call.
  WindowFamily family(services.host);
  auto script = family.init_script();
  EXPECT_THAT(script, ::testing::HasSubstr(R"(const OS_NAME = "linux";)"));
  EXPECT_THAT(script, ::testing::Not(::testing::HasSubstr("__TEMPLATE_")));
}

// Through the running program: the worker pool asks the main thread, which owns the table.
TEST(Window, AnswersFromTheRunningProgram) {
  testing::AppHarness app({.scale_factor = 1.5});
  auto& webview = app.webview();
  // Each call waits for its answer before the next is sent, which the toggle and the query after
  // it depend on. The wait is bounded, so a lost answer fails the comparison instead of hanging
  // the test.
  auto ask = [&](std::string_view cmd) {
    auto answer = webview.request("ipc", testing::ipc_request(cmd, "{}", app.invoke_key()));
    if (answer.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
      return std::string("<no answer>");
    return written(testing::read_answer(answer.get()));
  };
  EXPECT_EQ(ask("plugin:window|inner_size"), R"({"width":1200,"height":900})");
  EXPECT_EQ(ask("plugin:window|get_all_windows"), R"(["main"])");
  EXPECT_EQ(ask("plugin:webview|get_all_webviews"), R"([{"windowLabel":"main","label":"main"}])");
  EXPECT_EQ(ask("plugin:window|internal_toggle_maximize"), "null");
  EXPECT_EQ(ask("plugin:window|is_maximized"), "true");
  // The script may stand anywhere in the list, so adding other scripts does not break this check.
  EXPECT_THAT(webview.settings().document_scripts,
              ::testing::Contains(::testing::HasSubstr("data-host-drag-region")));
  // Closing must end the program with exit code 0 after the calls above have been served.
  EXPECT_EQ(app.close_and_wait(), 0);
}

}  // namespace
}  // namespace valdrun::services
