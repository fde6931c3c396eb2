// The whole program over the headless backend for one fuzz input. Each input gets a fresh
// host, so that nothing one input leaves behind (listeners, resources, parked values)
// changes what the next one does, and a crash replays from its input alone.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/headless/headless.hpp"
#include "support/app_harness.hpp"

namespace valdrun::fuzz {

class FuzzHost {
 public:
  FuzzHost();
  // Ends the run as the program would end it (a page may refuse the user's close).
  ~FuzzHost();

  platform::headless::HeadlessWebView& webview() { return webview_; }
  // The text with every "$KEY" replaced by this run's invoke key.
  std::string with_key(std::string text) const;
  // Sends a custom-scheme request and waits for its answer. Every request is answered: one
  // that is not within a generous time is a fault, and stops the fuzzer.
  platform::SchemeResponse request(platform::SchemeRequest request);
  // Waits until the loop has run everything posted before.
  void settle();

 private:
  testing::AppHarness app_;
  platform::headless::HeadlessWebView& webview_;
  std::string key_;
};

// Input is split at its first line break: the line, and everything after it.
std::pair<std::string_view, std::string_view> first_line(std::string_view input);

}  // namespace valdrun::fuzz
