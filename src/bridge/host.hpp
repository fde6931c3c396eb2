// What the bridge and the command families need of the running application.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "config/context.hpp"
#include "platform/platform.hpp"

namespace valdrun::bridge {

class Events;
class ResourceTable;

class Host {
 public:
  virtual ~Host() = default;

  virtual const config::Context& context() const = 0;
  virtual platform::Platform& platform() = 0;

  // Queues work for the main thread.
  virtual void post(platform::Task task) = 0;
  virtual bool on_main_thread() const = 0;
  // Runs work on the worker pool of the asynchronous command runtime.
  virtual void spawn(platform::Task task) = 0;
  // The label of the window that holds a web view; none once the web view is gone.
  virtual std::optional<std::string> window_of(std::string_view webview_label) const = 0;
  // The platform window with this label; null when none. Main thread only: windows go away
  // only there, so the pointer holds until the current task ends.
  virtual platform::Window* find_window(std::string_view window_label) = 0;
  // The labels of the open windows; each open web view as its window's label and its own.
  virtual std::vector<std::string> window_labels() const = 0;
  virtual std::vector<std::pair<std::string, std::string>> webview_labels() const = 0;
  // Evaluates a script in the current document of a web view. From any thread; from a
  // worker it waits for the main thread to run it.
  virtual platform::Result<> evaluate(std::string_view webview_label, std::string script) = 0;
  // The application-wide registry of event listeners.
  virtual Events& events() = 0;

  // The resource tables of a web view and of a window: none once their owner is gone, and
  // shared so that a call under way may finish with one. The application's lives as long
  // as the host.
  virtual std::shared_ptr<ResourceTable> webview_resources(std::string_view webview_label) = 0;
  virtual std::shared_ptr<ResourceTable> window_resources(std::string_view window_label) = 0;
  virtual ResourceTable& app_resources() = 0;

  // Runs fn on the main thread and waits for it; at once when already there. Fails when
  // the event loop stopped before it could run. Never call it while holding a lock the main
  // thread may want.
  template <typename F>
  auto run_on_main(F&& fn) -> platform::Result<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    if constexpr (std::is_void_v<R>) {
      if (!call_on_main([&] { fn(); })) return std::unexpected(std::string(kLoopStopped));
      return {};
    } else {
      std::optional<R> result;
      if (!call_on_main([&] { result.emplace(fn()); })) return std::unexpected(std::string(kLoopStopped));
      return std::move(*result);
    }
  }

  static constexpr std::string_view kLoopStopped = "the event loop is no longer running";

 protected:
  // Runs fn on the main thread and blocks until it ran; false when it never will.
  virtual bool call_on_main(const std::function<void()>& fn) = 0;
};

}  // namespace valdrun::bridge
