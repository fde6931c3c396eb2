/*
 * Starts run() on a second thread with a headless platform that the tests share with it; tests
 * then wait for web views, request a close and collect the exit code through one future.
 */
#include "support/app_harness.hpp"

#include <regex>

#include "lib/run.hpp"

namespace valdrun::testing {

AppHarness::AppHarness(platform::headless::Options options, config::Literals literals)
    : platform_(std::move(options)) {
  exit_code_ = std::async(std::launch::async, [this, literals = std::move(literals)] {
    return run(platform_, literals);
  });
}

AppHarness::~AppHarness() {
  // wait() takes the result with get(), which leaves the future invalid, so there is nothing left
  // to close or wait for.
  if (!exit_code_.valid()) return;
  platform_.request_close("main");
  exit_code_.wait();
}

platform::headless::HeadlessWebView& AppHarness::webview(std::string_view label) {
  auto* found = platform_.wait_for_webview(label);
  if (!found) throw std::runtime_error("the host never created web view " + std::string(label));
  return *found;
}

std::string AppHarness::invoke_key() {
  static const std::regex pattern(R"re(__HOST_INVOKE_KEY__ = "([^"]{20})")re");
  for (const auto& script : webview().settings().document_scripts) {
    std::smatch match;
    if (std::regex_search(script, match, pattern)) return match[1];
  }
  return {};
}

int AppHarness::close_and_wait() {
  webview();
  platform_.request_close("main");
  return wait();
}

int AppHarness::wait() {
  // After a timeout the future stays valid, so the destructor still requests a close and waits.
  if (exit_code_.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    throw std::runtime_error("the host did not exit");
  }
  return exit_code_.get();
}

}  // namespace valdrun::testing
