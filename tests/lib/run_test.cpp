// Start-up and exit paths of the whole program over the headless backend.
#include "lib/run.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/app_harness.hpp"

namespace valdrun {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using platform::headless::HeadlessPlatform;
using platform::headless::Options;

// Starts the whole program over a headless platform and checks how it begins and ends. A normal
// run goes through the application harness, which hands out the web view and then closes the
// window and returns the exit code. Start-up failures go through a helper that calls the entry
// point directly with injected faults or altered literals and pairs the exit code with what
// reached standard error.
struct Outcome {
  int code;
  std::string err;
};

// The exit code is stored before the captured text is read, so the text covers the entire run.
// Each call builds its own platform, so an injected fault cannot carry over to the next case.
Outcome run_captured(Options options, config::Literals literals = config::compiled_literals()) {
  HeadlessPlatform platform(std::move(options));
  ::testing::internal::CaptureStderr();
  int code = run(platform, literals);
  return {code, ::testing::internal::GetCapturedStderr()};
}

TEST(Run, ClosingTheLastWindowExitsWithZero) {
  ::testing::internal::CaptureStderr();
  // The harness is made after the capture starts, so anything printed during start-up would also
  // show up in the final comparison with an empty string.
  testing::AppHarness app;
  auto& webview = app.webview();
  EXPECT_EQ(webview.settings().url, "https://play.valdrun.com/yun.html?pub_id=valdrun_orbis");
  EXPECT_EQ(app.close_and_wait(), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(Run, BuildsTheContextOnAThreadWithAnEightMebibyteStack) {
  testing::AppHarness app;
  app.webview();
  EXPECT_EQ(app.platform().last_thread_stack(), 8u * 1024 * 1024);
  EXPECT_EQ(app.close_and_wait(), 0);
}

TEST(Run, CreatesTheMainWindowAndWebViewAsConfigured) {
  testing::AppHarness app;
  const auto& settings = app.webview().settings();
  EXPECT_EQ(settings.label, "main");
  EXPECT_EQ(settings.data_folder, "/home/player/.local/share/com.valdrun.app");
  EXPECT_TRUE(settings.autoplay_without_gesture);
  EXPECT_FALSE(settings.devtools);
  EXPECT_FALSE(settings.zoom_hotkeys);
  EXPECT_TRUE(settings.default_context_menu);
  EXPECT_TRUE(settings.take_over_file_drops);
  ASSERT_EQ(settings.schemes.size(), 2u);
  EXPECT_EQ(settings.schemes[0].first, "ipc");
  EXPECT_EQ(settings.schemes[1].first, "host");
  auto* window = app.platform().window("main");
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->title(), "Valdrun");
  // 4096 bytes at four per RGBA pixel make an icon of 1024 pixels.
  EXPECT_EQ(app.platform().last_window_icon()->rgba.size(), 4096u);
  EXPECT_EQ(app.close_and_wait(), 0);
}

TEST(Run, ReportsPhysicalSizeAtTheScaleFactor) {
  testing::AppHarness app({.scale_factor = 1.5});
  app.webview();
  // At 1.5 physical pixels per logical one, 1200x900 corresponds to a logical size of 800x600.
  EXPECT_EQ(app.platform().window("main")->inner_size(), (platform::PhysicalSize{1200, 900}));
  EXPECT_EQ(app.close_and_wait(), 0);
}

// The messages are compared whole, up to the closing newline, so a second line on standard error
// fails the case too. The prefix tells the stage: window and web view failures are reported as
// setup errors, event loop and random source failures as errors of running.
TEST(Run, FatalStartUpFailuresExitWith101AndTheirMessage) {
  config::Literals broken = config::compiled_literals();
  broken.frontend = "::broken::";
  struct Case {
    const char* name;
    Options options;
    config::Literals literals;
    std::string expected;
  } cases[] = {
      {"context thread", {.fail_thread = "Resource temporarily unavailable (os error 11)"},
       config::compiled_literals(),
       "unable to create thread with 8MiB stack: Resource temporarily unavailable (os error 11)\n"},
      {"event loop", {.fail_event_loop = "no display"}, config::compiled_literals(),
       "error while running host application: no display\n"},
      {"window", {.fail_window = "no display"}, config::compiled_literals(),
       "Failed to setup app: runtime error: failed to create window: no display\n"},
      {"web view", {.fail_webview = "engine missing"}, config::compiled_literals(),
       "Failed to setup app: runtime error: failed to create webview: engine missing\n"},
      {"random source", {.fail_random = "no entropy"}, config::compiled_literals(),
       "error while running host application: failed to draw the invoke key: no entropy\n"},
  };
  for (auto& c : cases) {
    auto outcome = run_captured(c.options, c.literals);
    EXPECT_EQ(outcome.code, 101) << c.name;
    EXPECT_EQ(outcome.err, c.expected) << c.name;
  }
}

TEST(Run, AContextPanicNamesTheThreadThenSaysSo) {
  config::Literals broken = config::compiled_literals();
  broken.version = "not-a-version";
  // Made here and not in the helper, because the window lookup at the end needs the platform after
  // the run has returned.
  HeadlessPlatform platform;
  ::testing::internal::CaptureStderr();
  int code = run(platform, broken);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 101);
  EXPECT_THAT(err, HasSubstr("thread 'create-host-context' panicked: invalid semantic version `not-a-version`\n"));
  // The leading newline in the expected ending makes the closing message a line of its own, after
  // the thread's panic text.
  EXPECT_TRUE(err.ends_with("\nthe generated Host `Context` panicked during creation\n")) << err;
  EXPECT_EQ(platform.window("main"), nullptr);
}

}  // namespace
}  // namespace valdrun
