// The main thread's Windows message loop, its task queue, and the rule that no exception
// crosses a Windows frame: everything Windows or the web view runtime calls back runs
// through guarded().
#pragma once

#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/platform.hpp"

struct HWND__;

namespace valdrun::platform::win32 {

class MessageLoop final : public EventLoop {
 public:
  // Made on the thread that will run it: its task window belongs to that thread.
  MessageLoop();
  ~MessageLoop() override;

  void run(Task on_ready) override;
  void quit() override;
  void post(Task task) override;
  bool on_loop_thread() const override { return std::this_thread::get_id() == thread_; }

  // Serves messages (and posted tasks) until done() holds, for a runtime that answers
  // through its own callbacks while the caller must wait. False when the loop was asked to
  // end meanwhile; the quit request then stays for the outer loop.
  template <typename Done>
  bool wait_until(Done&& done) {
    while (!done()) {
      if (!serve_one()) return false;
    }
    return true;
  }

  // Keeps the first exception that escaped a callback and ends the loop; run() rethrows it.
  void store_panic(std::exception_ptr panic);

 private:
  static __int64 __stdcall task_window_proc(HWND__* hwnd, unsigned message, unsigned __int64 wparam,
                                            __int64 lparam);
  // One message; false on the quit message, which it puts back.
  bool serve_one();
  void run_tasks();
  void drop_pending();

  std::thread::id thread_;
  HWND__* task_window_ = nullptr;
  std::mutex mutex_;
  std::deque<Task> tasks_;
  bool wake_pending_ = false;
  bool stopped_ = false;
  bool running_ = false;
  bool quit_before_run_ = false;
  std::exception_ptr panic_;
};

// The loop of the thread that calls (set while a MessageLoop lives on it), or null.
MessageLoop* current_loop();

// Runs fn; an exception it throws goes to the current loop (above) instead of leaving the
// callback.
template <typename F>
void guarded(F&& fn) noexcept {
  try {
    std::forward<F>(fn)();
  } catch (...) {
    if (auto* loop = current_loop()) loop->store_panic(std::current_exception());
  }
}

template <typename R, typename F>
R guarded_or(R fallback, F&& fn) noexcept {
  try {
    return std::forward<F>(fn)();
  } catch (...) {
    if (auto* loop = current_loop()) loop->store_panic(std::current_exception());
  }
  return fallback;
}

}  // namespace valdrun::platform::win32
