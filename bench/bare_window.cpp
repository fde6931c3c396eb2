// A bare WebKitGTK window, the engine's own floor for start-up and memory: one 800x600 window
// whose whole client area is one web view, custom schemes served by the given function,
// nothing else of the program.
#include "bare_window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace bench {

namespace {

// Handed by address to the scheme callbacks as their user data. It lives on run_bare_window's
// stack, which outlasts them because gtk_main runs inside that frame. The window is filled in
// after the schemes are registered but before the page loads, so a request finds it set.
struct Served {
  ServeScheme serve;
  GtkWidget* window = nullptr;
};

void serve(WebKitURISchemeRequest* request, gpointer data) {
  auto* served = static_cast<Served*>(data);
  std::string body;
  if (GInputStream* stream = webkit_uri_scheme_request_get_http_body(request)) {
    char chunk[64 * 1024];
    // A read returns 0 at the end and -1 on failure, and both end the loop, so a failed read
    // passes on what came before it. A 150 KiB body takes at least three reads.
    for (gssize n; (n = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, nullptr)) > 0;) body.append(chunk, n);
    g_object_unref(stream);
  }
  Answer answer = served->serve(webkit_uri_scheme_request_get_scheme(request),
                                webkit_uri_scheme_request_get_path(request), body);
  // The answer's text moves to the heap because WebKit may still read the stream after this
  // function returns. The GBytes points into the string without copying it and deletes it with the
  // last reference.
  auto* text = new std::string(std::move(answer.body));
  GBytes* bytes = g_bytes_new_with_free_func(text->data(), text->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, text);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  // The response takes ownership of these headers below, so they are not released here.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
  soup_message_headers_append(headers, "Content-Type", answer.content_type.c_str());
  webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
  if (answer.close) {
    // Destroying the window waits for the main loop, so the web view is not torn down inside its
    // own request callback. The window's destroy signal then ends gtk_main.
    g_idle_add_once([](gpointer window) { gtk_widget_destroy(static_cast<GtkWidget*>(window)); }, served->window);
  }
}

}  // namespace

int run_bare_window(const std::string& url, const std::string& data_folder, ServeScheme serve_scheme) {
  gtk_init(nullptr, nullptr);
  Served served{.serve = std::move(serve_scheme)};
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", data_folder.c_str(),
                                                                      "base-cache-directory", data_folder.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (const char* scheme : {"bench", "echo"}) {
    webkit_web_context_register_uri_scheme(context, scheme, serve, &served, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  served.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(served.window), 800, 600);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(served.window), view);
  g_signal_connect(served.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(served.window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
  gtk_main();
  g_object_unref(manager);
  return 0;
}

}  // namespace bench
