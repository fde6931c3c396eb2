// A Host without an event loop: everything runs on the calling thread, and scripts the
// bridge evaluates are recorded per web view. For testing the bridge in isolation.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "bridge/events.hpp"
#include "bridge/host.hpp"
#include "config/context.hpp"
#include "platform/headless/headless.hpp"
#include "services/resources.hpp"

namespace valdrun::testing {

class FakeHost final : public bridge::Host {
 public:
  explicit FakeHost(platform::headless::Options options = {})
      : context_(config::build_context()), platform_(std::move(options)) {}

  const config::Context& context() const override { return context_; }
  platform::Platform& platform() override { return platform_; }
  void post(platform::Task task) override { task(); }
  bool on_main_thread() const override { return true; }
  void spawn(platform::Task task) override { task(); }
  std::optional<std::string> window_of(std::string_view webview) const override {
    if (gone_ || webview != "main") return std::nullopt;
    return "main";
  }
  platform::Window* find_window(std::string_view window) override {
    return gone_ || window != "main" ? nullptr : main_window_.get();
  }
  std::vector<std::string> window_labels() const override {
    if (gone_) return {};
    return {"main"};
  }
  std::vector<std::pair<std::string, std::string>> webview_labels() const override {
    if (gone_) return {};
    return {{"main", "main"}};
  }
  platform::Result<> evaluate(std::string_view webview, std::string script) override {
    if (gone_) return std::unexpected("webview not found");
    scripts_[std::string(webview)].push_back(std::move(script));
    return {};
  }
  bridge::Events& events() override { return events_; }

  std::shared_ptr<services::ResourceTable> webview_resources(std::string_view webview) override {
    return gone_ || webview != "main" ? nullptr : webview_resources_;
  }
  std::shared_ptr<services::ResourceTable> window_resources(std::string_view window) override {
    return gone_ || window != "main" ? nullptr : window_resources_;
  }
  services::ResourceTable& app_resources() override { return app_resources_; }

  // Scripts evaluated in a web view, oldest first; take() also forgets them.
  std::vector<std::string> take(const std::string& webview = "main") { return std::exchange(scripts_[webview], {}); }
  // The simulated `main` window, made from the context's first window.
  platform::headless::HeadlessWindow& main_window() { return *main_window_; }
  // Makes the web view disappear, as when the window was closed.
  void remove_webview() { gone_ = true; }

 protected:
  bool call_on_main(const std::function<void()>& fn) override {
    fn();
    return true;
  }

 private:
  config::Context context_;
  platform::headless::HeadlessPlatform platform_;
  std::unique_ptr<platform::headless::HeadlessWindow> main_window_ =
      std::make_unique<platform::headless::HeadlessWindow>(platform_, context_.windows.front());
  services::ResourceTable app_resources_{platform_};
  std::shared_ptr<services::ResourceTable> window_resources_ = std::make_shared<services::ResourceTable>(platform_);
  std::shared_ptr<services::ResourceTable> webview_resources_ = std::make_shared<services::ResourceTable>(platform_);
  std::map<std::string, std::vector<std::string>> scripts_;
  bool gone_ = false;
  bridge::Events events_{*this};
};

}  // namespace valdrun::testing
