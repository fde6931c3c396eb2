// Loaded into every web process of the program. It gives each frame, before any of its
// scripts run, a frozen window.ipc whose postMessage sends one string to the host together
// with the origin of the document that owns that window.ipc. The engine's own script
// messages name no sender, and neither the view's URL nor the frame's is the sending
// document: the view's is the wrong frame, and a frame's turns into the address it is
// going to as soon as a navigation starts, whether that navigation ever ends in a document
// (a 204, window.stop()) or not.
#include <string>

#include <webkit2/webkit-web-extension.h>

namespace {

WebKitWebExtension* extension = nullptr;

struct Sender {
  guint64 page_id = 0;
  GWeakRef frame;
  // Read as the document's window object is made, before anything of the page runs, and
  // never again: the document's own origin (an inherited one for about:blank, "null" for a
  // sandboxed or data: document), whatever the frame later navigates to.
  std::string origin;
};

void forget(gpointer data) {
  auto* sender = static_cast<Sender*>(data);
  g_weak_ref_clear(&sender->frame);
  delete sender;
}

void post_message(const char* text, gpointer data) {
  auto* sender = static_cast<Sender*>(data);
  auto* frame = static_cast<WebKitFrame*>(g_weak_ref_get(&sender->frame));
  if (!frame) return;
  // Sent only while the script running this window.ipc belongs to the frame's current
  // document: a function kept from a replaced document must not speak for its successor.
  JSCContext* document = webkit_frame_get_js_context(frame);
  WebKitWebPage* page = webkit_web_extension_get_page(extension, sender->page_id);
  if (jsc_context_get_current() == document && page) {
    WebKitUserMessage* message =
        webkit_user_message_new("ipc", g_variant_new("(ss)", text ? text : "", sender->origin.c_str()));
    g_object_ref_sink(message);
    webkit_web_page_send_message_to_view(page, message, nullptr, nullptr, nullptr);
    g_object_unref(message);
  }
  g_object_unref(document);
  g_object_unref(frame);
}

// The origin the engine gives the new document. Nothing of the page has run yet, so
// self.origin is still the engine's own (a page may replace it later).
std::string document_origin(JSCContext* context) {
  std::string origin = "null";
  JSCValue* value = jsc_context_evaluate(context, "self.origin", -1);
  if (value && jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    origin = text;
    g_free(text);
  }
  if (value) g_object_unref(value);
  return origin;
}

void define_ipc(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (world != webkit_script_world_get_default()) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* global = jsc_context_get_global_object(context);
  if (!jsc_value_object_has_property(global, "ipc")) {
    auto* sender = new Sender{.page_id = webkit_web_page_get_id(page), .frame = {}, .origin = document_origin(context)};
    g_weak_ref_init(&sender->frame, frame);
    JSCValue* send = jsc_value_new_function(context, "postMessage", G_CALLBACK(post_message), sender, forget,
                                            G_TYPE_NONE, 1, G_TYPE_STRING);
    JSCValue* ipc = jsc_value_new_object(context, nullptr, nullptr);
    jsc_value_object_define_property_data(ipc, "postMessage", JSC_VALUE_PROPERTY_ENUMERABLE, send);
    // Nothing of the page has run yet, so Object.freeze is still the engine's own.
    JSCValue* freeze = jsc_context_evaluate(context, "Object.freeze", -1);
    JSCValue* frozen = jsc_value_function_call(freeze, JSC_TYPE_VALUE, ipc, G_TYPE_NONE);
    jsc_value_object_define_property_data(global, "ipc", static_cast<JSCValuePropertyFlags>(0), frozen);
    g_object_unref(frozen);
    g_object_unref(freeze);
    g_object_unref(ipc);
    g_object_unref(send);
  }
  g_object_unref(global);
  g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* web_extension) {
  extension = web_extension;
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(define_ipc),
                   nullptr);
}
