// The running application: owns the context, the event loop, the bridge, the command
// families and the window table, and serves as the Host the families work through.
#pragma once

#include <asio/thread_pool.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bridge/bridge.hpp"
#include "bridge/events.hpp"
#include "bridge/host.hpp"
#include "config/context.hpp"
#include "lib/builder.hpp"
#include "platform/platform.hpp"
#include "services/resources.hpp"

namespace valdrun {

class Application final : public bridge::Host {
 public:
  // Steps a to e of building: loop, built-in families, extensions. The context is only
  // read, so hosts made one after another in one process may share it.
  static platform::Result<std::unique_ptr<Application>> build(platform::Platform& platform,
                                                              Builder builder,
                                                              std::shared_ptr<const config::Context> context);
  ~Application() override;

  // Runs the event loop until the last window is gone. Returns the process exit code;
  // a window that cannot be created ends the run with 101 and its message on stderr.
  int run();
  // The two ends of run() for a caller that turns the loop itself (the headless backend's
  // fuzz targets): start() on the loop thread makes the windows, finish() once the loop has
  // stopped gives the exit code.
  void start();
  int finish();

  // Host
  const config::Context& context() const override { return *context_; }
  platform::Platform& platform() override { return platform_; }
  void post(platform::Task task) override;
  bool on_main_thread() const override;
  void spawn(platform::Task task) override;
  std::optional<std::string> window_of(std::string_view webview_label) const override;
  platform::Window* find_window(std::string_view window_label) override;
  std::vector<std::string> window_labels() const override;
  std::vector<std::pair<std::string, std::string>> webview_labels() const override;
  platform::Result<> evaluate(std::string_view webview_label, std::string script) override;
  bridge::Events& events() override { return events_; }
  std::shared_ptr<services::ResourceTable> webview_resources(std::string_view webview_label) override;
  std::shared_ptr<services::ResourceTable> window_resources(std::string_view window_label) override;
  services::ResourceTable& app_resources() override { return app_resources_; }

  bridge::Bridge& bridge() { return bridge_; }

 protected:
  bool call_on_main(const std::function<void()>& fn) override;

 private:
  class WindowEntry;
  struct MainCall;

  Application(platform::Platform& platform, Builder builder, std::shared_ptr<const config::Context> context,
              std::unique_ptr<platform::EventLoop> loop);
  platform::Result<> create_windows();
  platform::Result<> create_window(const config::WindowConfig& config);
  void window_destroyed(const std::string& label);
  // The entry whose web view has this label; null when none. Hold windows_mutex_.
  WindowEntry* webview_entry(std::string_view webview_label) const;
  // Fails every call still waiting for the main thread, and every later one.
  void stop_main_calls();

  platform::Platform& platform_;
  const std::shared_ptr<const config::Context> context_;
  services::ResourceTable app_resources_{platform_};
  std::unique_ptr<platform::EventLoop> loop_;
  // Started by the first task spawned: most runs of a short-lived host never need them.
  std::mutex workers_mutex_;
  std::optional<asio::thread_pool> workers_;
  bool workers_on_loop_;
  bridge::Bridge bridge_;
  bridge::Events events_{*this};
  std::vector<std::unique_ptr<bridge::Extension>> extensions_;
  std::vector<std::unique_ptr<bridge::Family>> families_;

  mutable std::mutex windows_mutex_;  // held for lookups only
  std::map<std::string, std::unique_ptr<WindowEntry>, std::less<>> windows_;
  int exit_code_ = 0;

  std::mutex main_calls_mutex_;
  std::set<std::shared_ptr<MainCall>> main_calls_;
  bool main_calls_stopped_ = false;
};

}  // namespace valdrun
