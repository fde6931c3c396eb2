// The whole program over the headless backend, served on the caller's own thread: the loop
// turns only when the caller drains it, and work for the worker pool runs as loop tasks. The
// context is built once per process and shared by every such host; each host has its own
// invoke key and everything else it changes. Cheap enough to make one per fuzz input.
#pragma once

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "platform/headless/headless.hpp"

namespace valdrun {
class Application;
}

namespace valdrun::testing {

class InlineHost {
 public:
  explicit InlineHost(platform::headless::Options options = {});
  // Ends the run as the program would end it (a page may refuse the user's close, so the
  // window is closed outright). Aborts when a request of this host was neither answered nor
  // let go once the host is gone.
  ~InlineHost();

  platform::headless::HeadlessPlatform& platform() { return platform_; }
  platform::headless::HeadlessWebView& webview() { return *webview_; }
  const std::string& invoke_key() const { return key_; }
  // The text with every "$KEY" replaced by this host's invoke key.
  std::string with_key(std::string text) const;
  // Sends a custom-scheme request and serves it; status 0 for a request the host gave no
  // answer (a wrong invoke key).
  platform::SchemeResponse request(platform::SchemeRequest request);
  // Runs everything posted so far and what that posts.
  void settle() { platform_.drain(); }

 private:
  platform::headless::HeadlessPlatform platform_;
  std::unique_ptr<Application> app_;
  platform::headless::HeadlessWebView* webview_ = nullptr;
  std::string key_;
  std::vector<std::future<platform::SchemeResponse>> unanswered_;
};

}  // namespace valdrun::testing
