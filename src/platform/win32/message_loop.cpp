/*
 * Queues tasks from any thread and runs them on the loop's own thread, driven by a private message
 * to a hidden window. post() appends a task and sends a wake unless one is already pending; the
 * window procedure then drains the queue through run_tasks(). The mutex guards the queue and the
 * wake and stop flags, while running_, quit_before_run_ and panic_ have no lock and belong to the
 * loop thread. Nothing clears stopped_, so a loop serves one run.
 */
#include "platform/win32/message_loop.hpp"

#include <windows.h>

#include "platform/win32/window.hpp"

namespace valdrun::platform::win32 {

namespace {

constexpr UINT kWake = WM_APP + 1;
constexpr wchar_t kTaskWindowClass[] = L"ValdrunTasks";
thread_local MessageLoop* loop_of_thread = nullptr;

void dispatch(const MSG& msg) {
  if (translate_menu_key(msg)) return;
  TranslateMessage(&msg);
  DispatchMessageW(&msg);
}

void register_task_class(WNDPROC proc) {
  static bool registered = [proc] {
    WNDCLASSEXW cls{};
    cls.cbSize = sizeof cls;
    cls.lpfnWndProc = proc;
    cls.hInstance = GetModuleHandleW(nullptr);
    cls.lpszClassName = kTaskWindowClass;
    return RegisterClassExW(&cls) != 0;
  }();
  (void)registered;
}

}  // namespace

MessageLoop* current_loop() {
  return loop_of_thread;
}

MessageLoop::MessageLoop() : thread_(std::this_thread::get_id()) {
  register_task_class(reinterpret_cast<WNDPROC>(&MessageLoop::task_window_proc));
  // A message-only window: posted to from any thread, never shown, never enumerated.
  task_window_ = CreateWindowExW(0, kTaskWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
  // Creation messages reach the procedure before this pointer is set; only kWake reads it, so they
  // pass on to DefWindowProcW.
  SetWindowLongPtrW(task_window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  loop_of_thread = this;
}

MessageLoop::~MessageLoop() {
  drop_pending();
  if (task_window_) DestroyWindow(task_window_);
  if (loop_of_thread == this) loop_of_thread = nullptr;
}

void MessageLoop::run(Task on_ready) {
  {
    std::lock_guard lock(mutex_);
    // Goes ahead of tasks posted before run(); if one of those already sent a wake, that wake
    // serves for all.
    tasks_.push_front(std::move(on_ready));
    if (!wake_pending_) {
      wake_pending_ = true;
      PostMessageW(task_window_, kWake, 0, 0);
    }
  }
  if (!quit_before_run_) {
    running_ = true;
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) dispatch(msg);
    running_ = false;
  }
  drop_pending();
  if (auto panic = std::exchange(panic_, nullptr)) std::rethrow_exception(panic);
}

void MessageLoop::quit() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  if (running_) {
    // PostQuitMessage reaches only the calling thread's queue, so quit() has to be called on the
    // loop thread.
    PostQuitMessage(0);
  } else {
    quit_before_run_ = true;
  }
}

void MessageLoop::post(Task task) {
  std::lock_guard lock(mutex_);
  if (stopped_) return;
  tasks_.push_back(std::move(task));
  if (!wake_pending_) {
    wake_pending_ = true;
    PostMessageW(task_window_, kWake, 0, 0);
  }
}

void MessageLoop::store_panic(std::exception_ptr panic) {
  if (!panic_) panic_ = std::move(panic);
  quit();
}

bool MessageLoop::serve_one() {
  MSG msg;
  if (GetMessageW(&msg, nullptr, 0, 0) <= 0) {
    // GetMessageW has consumed the quit message; unless it is posted again, the outer loop in
    // run() would keep waiting.
    PostQuitMessage(static_cast<int>(msg.wParam));
    return false;
  }
  dispatch(msg);
  return true;
}

// Tasks run one at a time, each taken from the queue under the lock, so a task that waits
// (wait_until) lets the later ones run in order and none runs twice.
void MessageLoop::run_tasks() {
  {
    std::lock_guard lock(mutex_);
    // Cleared before draining, so a post from a running task sends a new wake that a nested wait
    // can serve.
    wake_pending_ = false;
  }
  for (;;) {
    Task task;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty() || stopped_) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    guarded(task);
  }
}

// Tasks that will never run are destroyed, so that whoever waits on one learns it.
void MessageLoop::drop_pending() {
  // Declared before the lock, so destroyed after its release: a task's destructor may call post()
  // without deadlock.
  std::deque<Task> dropped;
  std::lock_guard lock(mutex_);
  stopped_ = true;
  dropped.swap(tasks_);
}

__int64 __stdcall MessageLoop::task_window_proc(HWND__* hwnd, unsigned message, unsigned __int64 wparam,
                                                __int64 lparam) {
  if (message == kWake) {
    auto* self = reinterpret_cast<MessageLoop*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self) self->run_tasks();
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace valdrun::platform::win32
