// The GTK main thread: work handed to it from anywhere, and the rule that no exception
// crosses a C frame. Everything the toolkit or the engine calls back goes through guarded().
#pragma once

#include <exception>
#include <utility>

#include "platform/platform.hpp"

namespace valdrun::platform::gtk {

// Remembers the calling thread as the one that runs the toolkit.
void set_main_thread();
bool on_main_thread();

// Runs the task on the main thread from a later turn of the default main context, never
// inline, whichever thread calls.
void defer_to_main(Task task);

// Keeps the first exception that escaped a callback and asks the running loop to end; the
// event loop rethrows it from run().
void store_panic(std::exception_ptr panic);
std::exception_ptr take_panic();

// Runs fn; an exception it throws is stored (above) instead of leaving the callback.
template <typename F>
void guarded(F&& fn) noexcept {
  try {
    std::forward<F>(fn)();
  } catch (...) {
    store_panic(std::current_exception());
  }
}

// The same for callbacks that answer the toolkit: fallback is the answer after a throw.
template <typename R, typename F>
R guarded_or(R fallback, F&& fn) noexcept {
  try {
    return std::forward<F>(fn)();
  } catch (...) {
    store_panic(std::current_exception());
  }
  return fallback;
}

}  // namespace valdrun::platform::gtk
