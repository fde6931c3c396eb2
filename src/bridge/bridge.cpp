#include "bridge/bridge.hpp"

#include "bridge/origin.hpp"
#include "bridge/page_scripts.hpp"
#include "bridge/transports.hpp"

#include <mutex>
#include <optional>

namespace valdrun::bridge {

namespace {

constexpr std::string_view kWebViewGone = "failed to acquire webview reference";

// Holds an answer that a command gives while its call is still being dispatched until
// dispatch has returned. By then the call and its payload are gone, so a large argument, the
// answer made from it and the response or script made of that answer are never all held at
// once.
template <typename Send>
class AnswerAfterDispatch {
 public:
  explicit AnswerAfterDispatch(Send send) : send_(std::move(send)) {}

  void give(InvokeResponse answer) {
    {
      std::lock_guard lock(mutex_);
      if (dispatching_) {
        held_.emplace(std::move(answer));
        return;
      }
    }
    send_(std::move(answer));
  }

  void dispatched() {
    std::optional<InvokeResponse> answer;
    {
      std::lock_guard lock(mutex_);
      dispatching_ = false;
      answer.swap(held_);
    }
    if (answer) send_(std::move(*answer));
  }

 private:
  Send send_;
  std::mutex mutex_;
  bool dispatching_ = true;
  std::optional<InvokeResponse> held_;
};

}  // namespace

template <typename Send>
void Bridge::dispatch(InvokeRequest request, const CallSite& site, Send send) {
  auto answer = std::make_shared<AnswerAfterDispatch<Send>>(std::move(send));
  dispatcher_.dispatch(std::move(request), site,
                       Responder([answer](InvokeResponse response) { answer->give(std::move(response)); }));
  answer->dispatched();
}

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
  for (const auto& registered : dispatcher_.families()) {
    if (auto script = registered.family->init_script(); !script.empty()) {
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
    if (!window) return respond(scheme_failure(500, kWebViewGone));
    if (request.body.size() < kParseOnWorkerFrom) {
      return serve_parsed({*window, label}, parse_scheme_request(std::move(request), key_check()), std::move(respond));
    }
    // The main thread goes on serving the page while a large body is parsed; the call is
    // dispatched back there.
    auto job = std::make_shared<std::pair<platform::SchemeRequest, platform::SchemeResponder>>(std::move(request),
                                                                                             std::move(respond));
    host_.spawn([this, label, job] {
      auto parsed = std::make_shared<std::expected<InvokeRequest, std::string>>(
          parse_scheme_request(std::move(job->first), key_check()));
      host_.post([this, label, job, parsed] {
        auto window = host_.window_of(label);
        if (!window) return job->second(scheme_failure(500, kWebViewGone));
        serve_parsed({*window, label}, std::move(*parsed), std::move(job->second));
      });
    });
  };
}

void Bridge::serve_parsed(const CallSite& site, std::expected<InvokeRequest, std::string> parsed,
                          platform::SchemeResponder respond) {
  if (!parsed) return respond(scheme_failure(500, parsed.error()));
  dispatch(std::move(*parsed), site, [respond = std::move(respond)](InvokeResponse answer) {
    respond(scheme_response(std::move(answer)));
  });
}

platform::MessageHandler Bridge::message_handler(std::string webview_label) {
  return [this, label = std::move(webview_label)](std::string text, std::string source_url) {
    if (!host_.window_of(label)) return;  // the web view is gone; nobody is left to answer
    if (text.size() < kParseOnWorkerFrom) {
      // The text goes as soon as it is parsed.
      return serve_message(label, parse_channel_message(std::exchange(text, {}), key_check()), std::move(source_url));
    }
    // As for a large custom-scheme body: the main thread goes on serving meanwhile.
    auto job = std::make_shared<std::pair<std::string, std::string>>(std::move(text), std::move(source_url));
    host_.spawn([this, label, job] {
      auto parsed = std::make_shared<std::expected<ChannelMessage, std::string>>(
          parse_channel_message(std::exchange(job->first, {}), key_check()));
      host_.post([this, label, job, parsed] { serve_message(label, std::move(*parsed), std::move(job->second)); });
    });
  };
}

void Bridge::serve_message(const std::string& label, std::expected<ChannelMessage, std::string> parsed,
                           std::string source_url) {
  auto window = host_.window_of(label);
  if (!window) return;
  if (!parsed) {
    (void)host_.evaluate(label, console_error_script(parsed.error()));
    return;
  }
  InvokeRequest& request = parsed->request;
  request.origin = std::move(source_url);
  // Objects, arrays and bytes travel through a one-shot channel unless the page says the
  // custom scheme is blocked (it would fetch them over that scheme); fetches never do.
  bool through_channel = !parsed->custom_protocol_blocked && request.cmd != kChannelFetchCommand;
  auto callback = request.callback, error = request.error;
  Recipient page{label, dispatcher_.classify(request.origin).kind, document_origin(request.origin)};
  dispatch(std::move(request), {*window, label},
           [this, page = std::move(page), callback, error, through_channel](InvokeResponse answer) {
             deliver_to_callbacks(page, callback, error, through_channel, std::move(answer));
           });
}

void Bridge::deliver_to_callbacks(const Recipient& page, std::uint32_t callback, std::uint32_t error,
                                  bool through_channel, InvokeResponse&& answer) {
  const std::string& webview_label = page.webview_label;
  auto answer_with = [&](std::uint32_t id, std::string_view value) {
    (void)host_.evaluate(webview_label, callback_script_for_documents_of(page.document_origin, id, value));
  };
  // A web view that went away cannot be answered; there is nobody left to tell.
  if (auto* failure = std::get_if<ErrorValue>(&answer)) {
    answer_with(error, json::write(failure->value));
  } else if (auto* text = std::get_if<JsonText>(&answer)) {
    bool structured = text->text.starts_with('{') || text->text.starts_with('[');
    if (through_channel && structured) {
      (void)send_result_through_channel(host_, channels_, page, callback, std::move(*text));
    } else {
      answer_with(callback, text->text);
    }
  } else {
    auto& bytes = std::get<Bytes>(answer);
    if (through_channel) {
      (void)send_result_through_channel(host_, channels_, page, callback, std::move(bytes));
    } else {
      json::array numbers;
      numbers.reserve(bytes.size());
      for (auto b : bytes) numbers.emplace_back(b);
      answer_with(callback, json::write(numbers));
    }
  }
}

}  // namespace valdrun::bridge
