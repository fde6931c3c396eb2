#include "platform/gtk/permissions.hpp"

#include <algorithm>
#include <string>

#include "common/url.hpp"
#include "platform/gtk/main_thread.hpp"
#include "platform/posix/posix.hpp"

namespace valdrun::platform::gtk {

namespace {

using window::Answer;
using window::Permission;

Permission permission_of(WebKitPermissionRequest* request) {
  if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) return Permission::PointerLock;
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return Permission::ClipboardRead;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    // Voice chat needs the microphone alone; the camera and the screen are refused, and with
    // them a request that also wants either.
    if (webkit_user_media_permission_is_for_audio_device(media) &&
        !webkit_user_media_permission_is_for_video_device(media) &&
        !webkit_user_media_permission_is_for_display_device(media)) {
      return Permission::Microphone;
    }
  }
  return Permission::Other;
}

// The names of the page's permission queries that have a rule of their own.
Permission permission_named(std::string_view name) {
  if (name == "microphone") return Permission::Microphone;
  if (name == "clipboard-read") return Permission::ClipboardRead;
  if (name == "pointer-lock") return Permission::PointerLock;
  return Permission::Other;
}

// The origin as the user reads it and as choices are kept; empty for a page without one
// (about:blank, data:), which no choice can belong to.
std::string origin_of(std::string_view page_url) {
  auto origin = url::read_origin(page_url);
  if (!origin || !origin->is_tuple()) return {};
  return origin->serialize();
}

const char* what_is_asked(Permission permission) {
  return permission == Permission::Microphone ? "use your microphone" : "read your clipboard";
}

const char* title_of(Permission permission) {
  return permission == Permission::Microphone ? "Microphone" : "Clipboard";
}

}  // namespace

struct Permissions::Prompt {
  Permissions* owner;
  WebKitPermissionRequest* request;
  Permission permission;
  std::string origin;
  bool answered = false;
};

Permissions::Permissions(WebKitWebView* view, GtkHostWindow& window,
                         std::function<bool(std::string_view)> is_local_page,
                         const std::optional<std::filesystem::path>& profile)
    : view_(view),
      window_(window),
      is_local_page_(std::move(is_local_page)),
      store_(profile ? std::optional(*profile / "permissions") : std::nullopt,
             [](const std::filesystem::path& file) { return posix::lock_file(file); }) {
  g_signal_connect(view_, "permission-request", G_CALLBACK(on_request), this);
  g_signal_connect(view_, "query-permission-state", G_CALLBACK(on_query), this);
}

Permissions::~Permissions() {
  g_signal_handlers_disconnect_by_data(view_, this);
  // Each dialog takes itself off the list as it goes.
  for (GtkWidget* dialog : std::vector(dialogs_)) gtk_widget_destroy(dialog);
}

Answer Permissions::answer_for(Permission permission, std::string_view page_url,
                               const std::string& origin) const {
  bool local = false;
  guarded([&] { local = !origin.empty() && is_local_page_ && is_local_page_(page_url); });
  std::optional<bool> remembered = local ? store_.remembered(origin, permission) : std::nullopt;
  return window::decide(permission, local, remembered);
}

gboolean Permissions::on_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
  auto* self = static_cast<Permissions*>(data);
  // Asked on behalf of the page in the web view (a frame's request is its page's).
  const char* uri = webkit_web_view_get_uri(self->view_);
  std::string page_url = uri ? uri : "";
  std::string origin = origin_of(page_url);
  Permission permission = permission_of(request);
  switch (self->answer_for(permission, page_url, origin)) {
    case Answer::Allow: webkit_permission_request_allow(request); break;
    case Answer::Block: webkit_permission_request_deny(request); break;
    case Answer::Ask: self->ask(request, permission, std::move(origin)); break;
  }
  return TRUE;
}

// What navigator.permissions.query tells the page: the same answer a request would get, with
// "prompt" where the user would be asked.
gboolean Permissions::on_query(WebKitWebView*, WebKitPermissionStateQuery* query, gpointer data) {
  auto* self = static_cast<Permissions*>(data);
  WebKitSecurityOrigin* security_origin = webkit_permission_state_query_get_security_origin(query);
  gchar* text = security_origin ? webkit_security_origin_to_string(security_origin) : nullptr;
  std::string page_url = text ? text : "";
  g_free(text);
  Permission permission = permission_named(webkit_permission_state_query_get_name(query));
  WebKitPermissionState state = WEBKIT_PERMISSION_STATE_DENIED;
  switch (self->answer_for(permission, page_url, origin_of(page_url))) {
    case Answer::Allow: state = WEBKIT_PERMISSION_STATE_GRANTED; break;
    case Answer::Block: state = WEBKIT_PERMISSION_STATE_DENIED; break;
    case Answer::Ask: state = WEBKIT_PERMISSION_STATE_PROMPT; break;
  }
  webkit_permission_state_query_finish(query, state);
  return TRUE;
}

// A modal question over the window that names the site and what it wants. The request waits
// for the answer; the page goes on meanwhile.
void Permissions::ask(WebKitPermissionRequest* request, Permission permission, std::string origin) {
  GtkWidget* dialog = gtk_message_dialog_new(
      window_.widget(), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s wants to %s", origin.c_str(), what_is_asked(permission));
  gtk_window_set_title(GTK_WINDOW(dialog), (std::string(title_of(permission)) + " for " + origin).c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog),
                                           "Your answer is remembered for this site.");
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Block", GTK_RESPONSE_REJECT, "_Allow", GTK_RESPONSE_ACCEPT,
                         nullptr);
  // Blocking is what an absent-minded Enter does.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER_ON_PARENT);

  auto* prompt =
      new Prompt{this, WEBKIT_PERMISSION_REQUEST(g_object_ref(request)), permission, std::move(origin)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), prompt);
  g_signal_connect(dialog, "destroy", G_CALLBACK(on_dialog_destroyed), prompt);
  dialogs_.push_back(dialog);
  gtk_widget_show_all(dialog);
}

void Permissions::on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* prompt = static_cast<Prompt*>(data);
  bool chosen = response == GTK_RESPONSE_ACCEPT || response == GTK_RESPONSE_REJECT;
  bool allowed = response == GTK_RESPONSE_ACCEPT;
  prompt->answered = true;
  if (allowed) {
    webkit_permission_request_allow(prompt->request);
  } else {
    webkit_permission_request_deny(prompt->request);
  }
  // A dialog closed without a choice refuses this once and is asked again next time.
  if (chosen) prompt->owner->store_.remember(prompt->origin, prompt->permission, allowed);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void Permissions::on_dialog_destroyed(GtkWidget* dialog, gpointer data) {
  auto* prompt = static_cast<Prompt*>(data);
  if (!prompt->answered) webkit_permission_request_deny(prompt->request);
  g_object_unref(prompt->request);
  std::erase(prompt->owner->dialogs_, dialog);
  delete prompt;
}

}  // namespace valdrun::platform::gtk
