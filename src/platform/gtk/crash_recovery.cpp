#include "platform/gtk/crash_recovery.hpp"

#include "platform/gtk/main_thread.hpp"

namespace valdrun::platform::gtk {

CrashRecovery::CrashRecovery(WebKitWebView* view, Actions actions)
    : view_(view), actions_(std::move(actions)) {
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_terminated), this);
}

CrashRecovery::~CrashRecovery() {
  g_signal_handlers_disconnect_by_data(view_, this);
}

void CrashRecovery::on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* self = static_cast<CrashRecovery*>(data);
  guarded([&] {
    // Nothing of the old document answers any more, and the next commit may be a while off
    // (or never come, when the start page cannot be reached): its bridge state goes now.
    if (self->actions_.document_gone) self->actions_.document_gone();
    if (self->restarts_.ended(window::PageRestarts::Clock::now()) == window::PageRestarts::Action::Reload) {
      self->actions_.reload();
    } else {
      self->actions_.show_stopped(termination_reason(reason));
    }
  });
}

std::string termination_reason(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "The page's process crashed.";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "The page's process went over its memory limit.";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "The page's process was ended.";
  }
  return "The page's process ended.";
}

}  // namespace valdrun::platform::gtk
