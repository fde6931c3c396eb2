// Answers every permission request of one web view: by the host's rule, by the user's
// remembered choice, or by asking the user in a small dialog over the window.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/gtk/window.hpp"
#include "window/permissions.hpp"

namespace valdrun::platform::gtk {

class Permissions {
 public:
  // The choices are kept in `profile`/permissions; without a profile they last for the run.
  Permissions(WebKitWebView* view, GtkHostWindow& window, std::function<bool(std::string_view)> is_local_page,
              const std::optional<std::filesystem::path>& profile);
  // Open dialogs close and their requests are refused.
  ~Permissions();
  Permissions(const Permissions&) = delete;
  Permissions& operator=(const Permissions&) = delete;

 private:
  struct Prompt;

  static gboolean on_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer self);
  static gboolean on_query(WebKitWebView*, WebKitPermissionStateQuery* query, gpointer self);
  static void on_response(GtkDialog* dialog, gint response, gpointer prompt);
  static void on_dialog_destroyed(GtkWidget* dialog, gpointer prompt);

  window::Answer answer_for(window::Permission permission, std::string_view page_url,
                            const std::string& origin) const;
  void ask(WebKitPermissionRequest* request, window::Permission permission, std::string origin);

  WebKitWebView* view_;
  GtkHostWindow& window_;
  std::function<bool(std::string_view)> is_local_page_;
  window::PermissionStore store_;
  std::vector<GtkWidget*> dialogs_;
};

}  // namespace valdrun::platform::gtk
