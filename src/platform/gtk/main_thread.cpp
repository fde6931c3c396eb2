#include "platform/gtk/main_thread.hpp"

#include <gtk/gtk.h>

#include <mutex>
#include <thread>

namespace valdrun::platform::gtk {

namespace {

std::thread::id main_thread_id;
std::mutex panic_mutex;
std::exception_ptr pending_panic;

gboolean run_deferred(gpointer data) {
  auto* task = static_cast<Task*>(data);
  guarded([&] { (*task)(); });
  return G_SOURCE_REMOVE;
}

void delete_deferred(gpointer data) {
  delete static_cast<Task*>(data);
}

}  // namespace

void set_main_thread() {
  main_thread_id = std::this_thread::get_id();
}

bool on_main_thread() {
  return std::this_thread::get_id() == main_thread_id;
}

void defer_to_main(Task task) {
  // An idle source of default priority on the default context: unlike
  // g_main_context_invoke it never runs the task inline on a thread that happens to be able
  // to acquire the context (before the loop runs, or after it ended).
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_deferred, new Task(std::move(task)), delete_deferred);
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

void store_panic(std::exception_ptr panic) {
  {
    std::lock_guard lock(panic_mutex);
    if (!pending_panic) pending_panic = std::move(panic);
  }
  if (on_main_thread() && gtk_main_level() > 0) gtk_main_quit();
}

std::exception_ptr take_panic() {
  std::lock_guard lock(panic_mutex);
  return std::exchange(pending_panic, nullptr);
}

}  // namespace valdrun::platform::gtk
