// The web view's answer to the process that runs its page ending under it. The engine then
// shows the last frame for good; here the old document is let go as any replaced document
// is (its listeners and calls went with it), and the start page is loaded again, or, after
// the page ended several times in a short while, the program's page says that it stopped.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "window/page_restarts.hpp"

namespace valdrun::platform::gtk {

class CrashRecovery {
 public:
  struct Actions {
    std::function<void()> document_gone;
    std::function<void()> reload;
    std::function<void(std::string reason)> show_stopped;
  };

  CrashRecovery(WebKitWebView* view, Actions actions);
  ~CrashRecovery();
  CrashRecovery(const CrashRecovery&) = delete;
  CrashRecovery& operator=(const CrashRecovery&) = delete;

 private:
  static void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);

  WebKitWebView* view_;
  Actions actions_;
  window::PageRestarts restarts_;
};

// What ended the page's process, in words for the error page's small print.
std::string termination_reason(WebKitWebProcessTerminationReason reason);

}  // namespace valdrun::platform::gtk
