// A WebKitGTK web view filling a window's client area.
#pragma once

#include <webkit2/webkit2.h>

#include "platform/gtk/crash_recovery.hpp"
#include "platform/gtk/error_page.hpp"
#include "platform/gtk/file_drops.hpp"
#include "platform/gtk/window.hpp"
#include "platform/gtk/permissions.hpp"
#include "platform/platform.hpp"

namespace valdrun::platform::gtk {

class UnansweredRequests;

class GtkHostWebView final : public WebView {
 public:
  // The engine context must already serve every scheme in settings.schemes.
  GtkHostWebView(WebKitWebContext* context, GtkHostWindow& window, WebViewSettings settings);
  ~GtkHostWebView() override;

  const std::string& label() const override { return settings_.label; }
  Result<> evaluate_script(std::string_view script) override;
  Result<> navigate(std::string_view url) override;

  // The handler of every registered custom scheme: finds the web view that asked.
  static void serve_scheme(WebKitURISchemeRequest* request, gpointer);

 private:
  struct Reconnection;

  static gboolean on_message(WebKitWebView*, WebKitUserMessage* message, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                  gpointer self);
  static void on_zoom(GObject*, GParamSpec*, gpointer self);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self);
  static gboolean on_tls_failed(WebKitWebView*, gchar* uri, GTlsCertificate*, GTlsCertificateFlags errors,
                                gpointer self);
  static void on_network_changed(GNetworkMonitor*, gboolean available, gpointer self);
  static gboolean on_retry_due(gpointer self);
  static gboolean on_silence(gpointer self);

  const SchemeHandler* handler_for(std::string_view scheme) const;
  // Shows the program's error page for the failed address and plans the next attempt.
  void show_error_page(FailedLoad load);
  // After the page's process ended too often: the program's page for the start page, with
  // no attempts of its own; Try again loads the start page.
  void show_stopped_page(std::string reason);
  void retry();
  void cancel_retry();
  void watch_silence();
  void stop_watching_silence();

  WebViewSettings settings_;
  GtkHostWindow& window_;
  WebKitWebView* view_ = nullptr;
  std::unique_ptr<FileDrops> drops_;  // when the web view takes file drops over
  std::unique_ptr<Reconnection> reconnection_;
  std::unique_ptr<Permissions> permissions_;
  // Shared with the requests under way, which may outlive the view.
  std::shared_ptr<UnansweredRequests> unanswered_;
  std::unique_ptr<CrashRecovery> crash_recovery_;
};

}  // namespace valdrun::platform::gtk
