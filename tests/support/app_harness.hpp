// Runs the whole program over the headless backend on a thread of its own, so a test can
// play the page and the user while the host serves them.
#pragma once

#include <future>
#include <thread>

#include "config/context.hpp"
#include "platform/headless/headless.hpp"

namespace valdrun::testing {

class AppHarness {
 public:
  explicit AppHarness(platform::headless::Options options = {},
                      config::Literals literals = config::compiled_literals());
  ~AppHarness();

  platform::headless::HeadlessPlatform& platform() { return platform_; }
  // The main web view, once the host created it; fails the test if it never appears.
  platform::headless::HeadlessWebView& webview(std::string_view label = "main");
  // The run's invoke key, read from the main web view's transport script as a page has it.
  std::string invoke_key();
  // Closes the window as a user would and returns the exit code.
  int close_and_wait();
  // Waits for the run to end on its own and returns the exit code.
  int wait();

 private:
  platform::headless::HeadlessPlatform platform_;
  std::future<int> exit_code_;
};

}  // namespace valdrun::testing
