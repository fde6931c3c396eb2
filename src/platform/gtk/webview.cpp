#include "platform/gtk/webview.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <deque>
#include <utility>

#include "platform/gtk/main_thread.hpp"
#include "platform/gtk/media_settings.hpp"
#include "window/reconnect.hpp"

namespace valdrun::platform::gtk {

namespace {

constexpr const char* kSelfKey = "valdrun-webview";

// --- Custom-scheme requests ------------------------------------------------------------

// The body's length when the engine tells it, so that a large body is read into a buffer of
// its own size instead of being held twice while a growing buffer moves.
std::size_t expected_length(GInputStream* stream, const Headers& headers) {
  if (G_IS_SEEKABLE(stream) && g_seekable_can_seek(G_SEEKABLE(stream))) {
    GSeekable* seekable = G_SEEKABLE(stream);
    goffset start = g_seekable_tell(seekable);
    if (g_seekable_seek(seekable, 0, G_SEEK_END, nullptr, nullptr)) {
      goffset end = g_seekable_tell(seekable);
      if (g_seekable_seek(seekable, start, G_SEEK_SET, nullptr, nullptr) && end > start) {
        return static_cast<std::size_t>(end - start);
      }
    }
  }
  std::size_t length = 0;
  if (auto header = headers.get("Content-Length")) {
    std::from_chars(header->data(), header->data() + header->size(), length);
  }
  return length;
}

Bytes read_body(WebKitURISchemeRequest* request, const Headers& headers) {
  Bytes body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return body;
  body.reserve(expected_length(stream, headers));
  // The engine hands the body over as an in-memory stream: reading it does not block.
  std::uint8_t chunk[64 * 1024];
  while (true) {
    std::size_t at = body.size();
    if (std::size_t room = body.capacity() - at; room > 0) {
      body.resize(at + room);
      gssize n = g_input_stream_read(stream, body.data() + at, room, nullptr, nullptr);
      body.resize(at + static_cast<std::size_t>(std::max<gssize>(n, 0)));
      if (n <= 0) break;
      continue;
    }
    // Past the expected length (or none was told): grow as needed.
    gssize n = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, nullptr);
    if (n <= 0) break;
    body.insert(body.end(), chunk, chunk + n);
  }
  g_object_unref(stream);
  return body;
}

Headers read_headers(WebKitURISchemeRequest* request) {
  Headers headers;
  if (SoupMessageHeaders* soup = webkit_uri_scheme_request_get_http_headers(request)) {
    soup_message_headers_foreach(
        soup,
        [](const char* name, const char* value, gpointer out) {
          static_cast<Headers*>(out)->add(name, value);
        },
        &headers);
  }
  return headers;
}

void finish(WebKitURISchemeRequest* request, SchemeResponse response) {
  auto* body = new Bytes(std::move(response.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer data) { delete static_cast<Bytes*>(data); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* answer =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.status), nullptr);
  // Scripts only see the headers given here; the content type is also set on its own for
  // the engine's loader.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers.entries()) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  if (auto type = response.headers.get("Content-Type")) {
    webkit_uri_scheme_response_set_content_type(answer, std::string(*type).c_str());
  }
  webkit_uri_scheme_response_set_http_headers(answer, headers);
  webkit_uri_scheme_request_finish_with_response(request, answer);
  g_object_unref(answer);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void refuse(WebKitURISchemeRequest* request, const char* why) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, why);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

}  // namespace

// Requests the host leaves unanswered on purpose (a call with a wrong invoke key): the caller
// gets no answer, yet the engine keeps every request it was given, body and loader, until it
// is finished. They are finished (with a load error nobody sees) when their document goes:
// a new document in the main frame, which replaces every frame, or the view itself. The
// engine names the view a request came from but not its frame, so the bound is the view's:
// past it the oldest is finished first; its fetch then fails, which sends the bridge's
// invoke onto the message channel, where a wrong key costs nothing to keep unanswered.
class UnansweredRequests {
 public:
  ~UnansweredRequests() { let_go_all(); }

  // Takes the caller's reference.
  void keep(WebKitURISchemeRequest* request) {
    if (requests_.size() >= kUnansweredRequestsKept) {
      let_go(requests_.front());
      requests_.pop_front();
    }
    requests_.push_back(request);
  }

  void let_go_all() {
    for (auto* request : std::exchange(requests_, {})) let_go(request);
  }

 private:
  static void let_go(WebKitURISchemeRequest* request) {
    refuse(request, "the host does not answer this call");
    g_object_unref(request);
  }

  std::deque<WebKitURISchemeRequest*> requests_;
};

namespace {

// One request on its way to an answer. The engine's objects are touched on the main thread
// only, whichever thread answers or lets go last.
class PendingRequest {
 public:
  PendingRequest(WebKitURISchemeRequest* request, std::weak_ptr<UnansweredRequests> unanswered)
      : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))), unanswered_(std::move(unanswered)) {}
  ~PendingRequest() {
    if (answered_) {
      release(request_);
      return;
    }
    // Dropped unanswered: kept by its view until its document goes.
    auto keep = [request = request_, unanswered = std::move(unanswered_)] {
      if (auto held = unanswered.lock()) {
        held->keep(request);
        return;
      }
      refuse(request, "the web view is gone");
      g_object_unref(request);
    };
    if (on_main_thread()) {
      keep();
    } else {
      defer_to_main(std::move(keep));
    }
  }

  void answer(SchemeResponse response) {
    if (answered_.exchange(true)) return;
    if (on_main_thread()) {
      finish(request_, std::move(response));
      return;
    }
    auto* request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request_));
    defer_to_main([request, response = std::move(response)]() mutable {
      finish(request, std::move(response));
      g_object_unref(request);
    });
  }

 private:
  static void release(WebKitURISchemeRequest* request) {
    if (on_main_thread()) {
      g_object_unref(request);
    } else {
      defer_to_main([request] { g_object_unref(request); });
    }
  }

  WebKitURISchemeRequest* request_;
  std::weak_ptr<UnansweredRequests> unanswered_;
  std::atomic<bool> answered_{false};
};

}  // namespace

// --- Failed loads --------------------------------------------------------------------------

// The engine reports every load of the main frame, the error page's own included; the page
// is known by the commit that follows its load. Only one attempt is planned at a time, and
// any load that starts meanwhile (Try again, a reload, the page's own navigation) replaces it.
struct GtkHostWebView::Reconnection {
  window::Reconnect schedule;
  guint retry_source = 0;
  guint silence_source = 0;  // while a load waits for its server's first answer
  bool error_page_loading = false;
  GNetworkMonitor* monitor = g_network_monitor_get_default();
};

GtkHostWebView::GtkHostWebView(WebKitWebContext* context, GtkHostWindow& window, WebViewSettings settings)
    : settings_(std::move(settings)),
      window_(window),
      reconnection_(std::make_unique<Reconnection>()),
      unanswered_(std::make_shared<UnansweredRequests>()) {
  WebKitSettings* engine_settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(engine_settings, settings_.devtools);
  webkit_settings_set_media_playback_requires_user_gesture(engine_settings,
                                                           !settings_.autoplay_without_gesture);
  apply_media_settings(engine_settings, settings_);
  // The engine draws no status bubble of its own, so the status-bar setting has nothing to
  // turn off here.

  // Browser arguments are command-line switches of the Windows runtime and mean nothing to
  // WebKitGTK. What they ask for is applied here instead: media may play without a user
  // gesture (the autoplay policy below); the features they turn off do not exist here, and
  // no proxy is ever configured.
  WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies(
      "autoplay", settings_.autoplay_without_gesture ? WEBKIT_AUTOPLAY_ALLOW : WEBKIT_AUTOPLAY_DENY, nullptr);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  for (const auto& source : settings_.document_scripts) {
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }

  view_ =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", engine_settings,
                                   "user-content-manager", content, "website-policies", policies, nullptr));
  g_object_ref_sink(view_);
  g_object_unref(engine_settings);
  g_object_unref(policies);
  g_object_unref(content);
  g_object_set_data(G_OBJECT(view_), kSelfKey, this);

  permissions_ =
      std::make_unique<Permissions>(view_, window_, settings_.is_local_page, settings_.data_folder);
  g_signal_connect(view_, "user-message-received", G_CALLBACK(on_message), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), this);
  // Ctrl with minus, equals, 0 or the wheel are a game's keys like any other and reach the
  // page; the zoom level stays where it is whichever way the engine is asked to change it.
  if (!settings_.zoom_hotkeys) g_signal_connect(view_, "notify::zoom-level", G_CALLBACK(on_zoom), this);
  if (settings_.take_over_file_drops) {
    drops_ = std::make_unique<FileDrops>(view_, [this](DragEvent event) {
      if (WindowObserver* observer = window_.observer()) observer->files_dragged(event);
    });
  }

  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(view_, "load-failed-with-tls-errors", G_CALLBACK(on_tls_failed), this);
  reconnection_->schedule.network_changed(g_network_monitor_get_network_available(reconnection_->monitor));
  g_signal_connect(reconnection_->monitor, "network-changed", G_CALLBACK(on_network_changed), this);
  crash_recovery_ = std::make_unique<CrashRecovery>(
      view_, CrashRecovery::Actions{
                 .document_gone = settings_.on_new_document,
                 .reload = [this] { webkit_web_view_load_uri(view_, settings_.url.c_str()); },
                 .show_stopped = [this](std::string reason) { show_stopped_page(std::move(reason)); }});

  window_.set_content(GTK_WIDGET(view_));
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  webkit_web_view_load_uri(view_, settings_.url.c_str());
}

GtkHostWebView::~GtkHostWebView() {
  crash_recovery_.reset();
  // While the view still exists; requests let go later find it gone and are finished at once.
  unanswered_.reset();
  permissions_.reset();
  drops_.reset();
  cancel_retry();
  stop_watching_silence();
  g_signal_handlers_disconnect_by_data(reconnection_->monitor, this);
  g_signal_handlers_disconnect_by_data(view_, this);
  g_object_set_data(G_OBJECT(view_), kSelfKey, nullptr);
  if (GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(view_))) {
    gtk_container_remove(GTK_CONTAINER(parent), GTK_WIDGET(view_));
  }
  gtk_widget_destroy(GTK_WIDGET(view_));
  g_object_unref(view_);
}

Result<> GtkHostWebView::evaluate_script(std::string_view script) {
  if (!window_.widget()) return std::unexpected("the web view is closed");
  // The result is not waited for; without a callback the engine drops it.
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
  return {};
}

Result<> GtkHostWebView::navigate(std::string_view url) {
  if (!window_.widget()) return std::unexpected("the web view is closed");
  webkit_web_view_load_uri(view_, std::string(url).c_str());
  return {};
}

const SchemeHandler* GtkHostWebView::handler_for(std::string_view scheme) const {
  for (const auto& [name, handler] : settings_.schemes) {
    if (name == scheme) return &handler;
  }
  return nullptr;
}

void GtkHostWebView::serve_scheme(WebKitURISchemeRequest* request, gpointer) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  auto* self = view ? static_cast<GtkHostWebView*>(g_object_get_data(G_OBJECT(view), kSelfKey)) : nullptr;
  const SchemeHandler* handler =
      self ? self->handler_for(webkit_uri_scheme_request_get_scheme(request)) : nullptr;
  if (!handler) {
    refuse(request, "no handler for this scheme in this web view");
    return;
  }
  SchemeRequest incoming;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  incoming.method = method ? method : "GET";
  const char* path = webkit_uri_scheme_request_get_path(request);
  incoming.path = path && *path ? path : "/";
  incoming.headers = read_headers(request);
  incoming.body = read_body(request, incoming.headers);
  auto pending = std::make_shared<PendingRequest>(request, self->unanswered_);
  guarded([&] {
    (*handler)(std::move(incoming),
               [pending](SchemeResponse response) { pending->answer(std::move(response)); });
  });
}

// --- Messages, menus, zoom ------------------------------------------------------------------

gboolean GtkHostWebView::on_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  auto* self = static_cast<GtkHostWebView*>(data);
  if (g_strcmp0(webkit_user_message_get_name(message), "ipc") != 0) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ss)"))) return TRUE;
  const char* text = nullptr;
  const char* source = nullptr;
  g_variant_get(parameters, "(&s&s)", &text, &source);
  guarded([&] {
    if (self->settings_.on_message) self->settings_.on_message(text, source);
  });
  return TRUE;
}

gboolean GtkHostWebView::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                         WebKitHitTestResult*, gpointer data) {
  auto* self = static_cast<GtkHostWebView*>(data);
  if (!self->settings_.default_context_menu) return TRUE;
  if (!self->settings_.devtools) {
    for (guint i = webkit_context_menu_get_n_items(menu); i-- > 0;) {
      WebKitContextMenuItem* item = webkit_context_menu_get_item_at_position(menu, i);
      if (webkit_context_menu_item_get_stock_action(item) == WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT) {
        webkit_context_menu_remove(menu, item);
      }
    }
  }
  return FALSE;
}

void GtkHostWebView::on_zoom(GObject*, GParamSpec*, gpointer data) {
  auto* self = static_cast<GtkHostWebView*>(data);
  if (webkit_web_view_get_zoom_level(self->view_) != 1.0) webkit_web_view_set_zoom_level(self->view_, 1.0);
}

// --- Failed loads ------------------------------------------------------------------------

void GtkHostWebView::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<GtkHostWebView*>(data);
  // Committed is the moment the old document is gone and the new one's scripts not yet run;
  // the error page is a new document too, and the page that was there is gone all the same.
  if (event == WEBKIT_LOAD_COMMITTED) {
    self->unanswered_->let_go_all();
    if (self->settings_.on_new_document) guarded([&] { self->settings_.on_new_document(); });
  }
  Reconnection& state = *self->reconnection_;
  // The wait for the server's answer starts again with each request a redirect makes.
  if ((event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_REDIRECTED) && !state.error_page_loading) {
    self->watch_silence();
  } else {
    self->stop_watching_silence();
  }
  if (event == WEBKIT_LOAD_STARTED && !state.error_page_loading) {
    self->cancel_retry();
  } else if (event == WEBKIT_LOAD_COMMITTED) {
    if (state.error_page_loading) {
      state.error_page_loading = false;
    } else {
      self->cancel_retry();
      state.schedule.succeeded();
    }
  }
}

gboolean GtkHostWebView::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                        gpointer data) {
  auto* self = static_cast<GtkHostWebView*>(data);
  if (!uri || !is_connection_failure(uri, error)) return FALSE;
  bool network = g_network_monitor_get_network_available(self->reconnection_->monitor);
  self->show_error_page({.problem = problem_of(error, network), .reason = error->message, .address = uri});
  return TRUE;
}

gboolean GtkHostWebView::on_tls_failed(WebKitWebView*, gchar* uri, GTlsCertificate*,
                                       GTlsCertificateFlags errors, gpointer data) {
  auto* self = static_cast<GtkHostWebView*>(data);
  self->show_error_page(
      {.problem = LoadProblem::NotSecure, .reason = tls_reason(errors), .address = uri ? uri : ""});
  return TRUE;
}

void GtkHostWebView::show_error_page(FailedLoad load) {
  Reconnection& state = *reconnection_;
  cancel_retry();
  stop_watching_silence();
  auto delay = state.schedule.failed();
  GtkWindow* window = window_.widget();
  const char* title = window ? gtk_window_get_title(window) : nullptr;
  std::string page = error_page_html(load, title ? title : "", delay);
  state.error_page_loading = true;
  // In place of the failed address: the page's address stays the failed one, and a reload
  // loads that address again.
  webkit_web_view_load_alternate_html(view_, page.c_str(), load.address.c_str(), load.address.c_str());
  state.retry_source =
      g_timeout_add(static_cast<guint>(std::chrono::milliseconds(delay).count()), on_retry_due, this);
}

void GtkHostWebView::show_stopped_page(std::string reason) {
  cancel_retry();
  GtkWindow* window = window_.widget();
  const char* title = window ? gtk_window_get_title(window) : nullptr;
  std::string page = error_page_html(
      {.problem = LoadProblem::Stopped, .reason = std::move(reason), .address = settings_.url},
      title ? title : "", std::chrono::seconds(0));
  reconnection_->error_page_loading = true;
  webkit_web_view_load_alternate_html(view_, page.c_str(), settings_.url.c_str(), settings_.url.c_str());
}

gboolean GtkHostWebView::on_retry_due(gpointer data) {
  auto* self = static_cast<GtkHostWebView*>(data);
  self->reconnection_->retry_source = 0;
  self->retry();
  return G_SOURCE_REMOVE;
}

void GtkHostWebView::on_network_changed(GNetworkMonitor*, gboolean available, gpointer data) {
  auto* self = static_cast<GtkHostWebView*>(data);
  if (self->reconnection_->schedule.network_changed(available) && !webkit_web_view_is_loading(self->view_)) {
    self->retry();
  }
}

void GtkHostWebView::retry() {
  cancel_retry();
  webkit_web_view_reload(view_);
}

// A server that took the connection and never answers would leave the window blank for good:
// after the limit, the load counts as one that timed out, with the same page and retries.
void GtkHostWebView::watch_silence() {
  stop_watching_silence();
  auto limit = std::max<std::chrono::milliseconds::rep>(settings_.silence_limit.count(), 1);
  reconnection_->silence_source = g_timeout_add(static_cast<guint>(limit), on_silence, this);
}

void GtkHostWebView::stop_watching_silence() {
  if (reconnection_->silence_source) g_source_remove(reconnection_->silence_source);
  reconnection_->silence_source = 0;
}

gboolean GtkHostWebView::on_silence(gpointer data) {
  auto* self = static_cast<GtkHostWebView*>(data);
  self->reconnection_->silence_source = 0;
  const char* uri = webkit_web_view_get_uri(self->view_);
  GError* timed_out = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_TIMED_OUT, g_strerror(ETIMEDOUT));
  if (uri && webkit_web_view_is_loading(self->view_) && is_connection_failure(uri, timed_out)) {
    bool network = g_network_monitor_get_network_available(self->reconnection_->monitor);
    // The error page's load takes the place of the one still waiting.
    self->show_error_page(
        {.problem = problem_of(timed_out, network), .reason = timed_out->message, .address = uri});
  }
  g_error_free(timed_out);
  return G_SOURCE_REMOVE;
}

void GtkHostWebView::cancel_retry() {
  if (reconnection_->retry_source) g_source_remove(reconnection_->retry_source);
  reconnection_->retry_source = 0;
}

}  // namespace valdrun::platform::gtk
