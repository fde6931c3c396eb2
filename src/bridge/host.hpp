// What the bridge and the command families need of the running application.
#pragma once

#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "config/context.hpp"
#include "platform/platform.hpp"

namespace valdrun::bridge {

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
  // Evaluates a script in the current document of a web view. From any thread; from a
  // worker it waits for the main thread to run it.
  virtual platform::Result<> evaluate(std::string_view webview_label, std::string script) = 0;

  // Runs fn on the main thread and waits for its result; at once when already there.
  // Never call it from the main thread while holding a lock the main thread may want.
  template <typename F>
  auto run_on_main(F&& fn) -> std::invoke_result_t<F> {
    if (on_main_thread()) return fn();
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
    auto answer = task->get_future();
    post([task] { (*task)(); });
    return answer.get();
  }
};

}  // namespace valdrun::bridge
