#include "bridge/bridge.hpp"

#include "bridge/page_scripts.hpp"
#include "bridge/transports.hpp"

namespace valdrun::bridge {

Bridge::Bridge(Host& host, InvokeKey key, AppCommandHandler app_handler)
    : host_(host), key_(std::move(key)), dispatcher_(host, key_, std::move(app_handler)) {}

std::vector<std::string> Bridge::document_scripts(std::string_view window_label,
                                                  std::string_view webview_label) const {
  const auto& context = host_.context();
  std::vector<std::string> scripts = bridge_scripts({.invoke_key = key_.text(),
                                                     .os_name = host_.platform().os_name(),
                                                     .window_label = window_label,
                                                     .webview_label = webview_label,
                                                     .freeze_prototype = context.security.freeze_prototype});
  for (Family* family : dispatcher_.families()) {
    if (auto script = family->init_script(); !script.empty()) {
      scripts.push_back("(function () {\n" + script + "\n})();");
    }
  }
  return scripts;
}

platform::SchemeHandler Bridge::scheme_handler(std::string webview_label) {
  return [this, label = std::move(webview_label)](platform::SchemeRequest request,
                                                  platform::SchemeResponder respond) {
    if (request.method == "OPTIONS") return respond(scheme_preflight());
    if (request.method != "POST") return respond(scheme_failure(405, "only POST and OPTIONS are allowed"));
    auto window = host_.window_of(label);
    if (!window) return respond(scheme_failure(500, "failed to acquire webview reference"));
    auto parsed = parse_scheme_request(std::move(request));
    if (!parsed) return respond(scheme_failure(500, parsed.error()));
    Responder responder([respond = std::move(respond)](InvokeResponse answer) {
      respond(scheme_response(std::move(answer)));
    });
    dispatcher_.dispatch(std::move(*parsed), {*window, label}, std::move(responder));
  };
}

platform::MessageHandler Bridge::message_handler(std::string webview_label) {
  return [this, label = std::move(webview_label)](std::string text, std::string source_url) {
    auto window = host_.window_of(label);
    if (!window) return;  // the web view is gone; nobody is left to answer
    auto parsed = parse_channel_message(text);
    if (!parsed) {
      (void)host_.evaluate(label, console_error_script(parsed.error()));
      return;
    }
    InvokeRequest& request = parsed->request;
    request.origin = std::move(source_url);
    // Objects, arrays and bytes travel through a one-shot channel unless the page says the
    // custom scheme is blocked (it would fetch them over that scheme); fetches never do.
    bool through_channel = !parsed->custom_protocol_blocked && request.cmd != kChannelFetchCommand;
    Responder responder([this, label, callback = request.callback, error = request.error,
                         through_channel](InvokeResponse answer) {
      deliver_to_callbacks(label, callback, error, through_channel, std::move(answer));
    });
    dispatcher_.dispatch(std::move(request), {*window, label}, std::move(responder));
  };
}

void Bridge::deliver_to_callbacks(const std::string& webview_label, std::uint32_t callback, std::uint32_t error,
                                  bool through_channel, InvokeResponse&& answer) {
  // A web view that went away cannot be answered; there is nobody left to tell.
  if (auto* failure = std::get_if<ErrorValue>(&answer)) {
    (void)host_.evaluate(webview_label, callback_script(error, json::write(failure->value)));
  } else if (auto* text = std::get_if<JsonText>(&answer)) {
    bool structured = text->text.starts_with('{') || text->text.starts_with('[');
    if (through_channel && structured) {
      (void)send_result_through_channel(host_, channels_, webview_label, callback, std::move(*text));
    } else {
      (void)host_.evaluate(webview_label, callback_script(callback, text->text));
    }
  } else {
    auto& bytes = std::get<Bytes>(answer);
    if (through_channel) {
      (void)send_result_through_channel(host_, channels_, webview_label, callback, std::move(bytes));
    } else {
      json::array numbers;
      numbers.reserve(bytes.size());
      for (auto b : bytes) numbers.emplace_back(b);
      (void)host_.evaluate(webview_label, callback_script(callback, json::write(numbers)));
    }
  }
}

}  // namespace valdrun::bridge
