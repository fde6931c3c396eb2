#include "platform/win32/webview.hpp"

#include <windows.h>

#include <stdexcept>

#include "common/url.hpp"
#include "platform/win32/drop_target.hpp"
#include "window/permissions.hpp"

namespace valdrun::platform::win32 {

namespace {

// Waits on the loop for a runtime call that answers through a callback, while the window
// is there. An answer that comes after the wait gave up finds no one waiting: what it
// carries goes at once, on the loop thread as it came.
template <typename T, typename Start>
Result<std::unique_ptr<T>> await(MessageLoop& loop, HWND window, Start&& start) {
  struct Wait {
    bool waiting = true;
    std::optional<Result<std::unique_ptr<T>>> answer;
  };
  auto wait = std::make_shared<Wait>();
  start([wait](Result<std::unique_ptr<T>> result) {
    if (wait->waiting) wait->answer = std::move(result);
  });
  bool served = loop.wait_until([&] { return wait->answer.has_value() || !IsWindow(window); });
  wait->waiting = false;
  if (wait->answer) return std::move(*wait->answer);
  if (!served) return std::unexpected("the event loop ended while the web view was being created");
  return std::unexpected("the window was closed while the web view was being created");
}

}  // namespace

std::string scheme_origin(std::string_view scheme) {
  return "http://" + std::string(scheme) + ".localhost";
}

// Runs before anything of the page, so the runtime's function, bind, String and
// Object.freeze are still the engine's own; what the page later puts in their place changes
// nothing of what window.ipc sends, or where.
const std::string& ipc_script() {
  static const std::string script = R"js((function () {
  var webview = window.chrome && window.chrome.webview;
  if (!webview || typeof webview.postMessage !== "function" || Object.prototype.hasOwnProperty.call(window, "ipc")) return;
  var send = Function.prototype.bind.call(webview.postMessage, webview);
  var text = String;
  Object.defineProperty(window, "ipc", {
    value: Object.freeze({ postMessage: function (message) { send(text(message)); } })
  });
})();
)js";
  return script;
}

SchemeResponse ended_call_response() {
  SchemeResponse response;
  response.status = 500;
  response.headers.add("Content-Type", "text/plain");
  response.body = to_bytes("the call was dropped");
  return response;
}

// The rule is the one the Linux program applies (window::decide): the microphone and the
// clipboard for the application's own pages only, where the runtime's own prompt asks the
// user and keeps the answer per site in the profile; refused for any other page, and for a
// frame of another site inside the application's page. Autoplay is the program's setting
// (media plays without a gesture), not a question. Everything else is refused.
engine::PermissionAnswer answer_permission(const engine::PermissionRequest& request,
                                           const std::function<bool(std::string_view)>& is_local_page) {
  using engine::Permission;
  using engine::PermissionAnswer;
  if (request.permission == Permission::Autoplay) return PermissionAnswer::Allow;
  window::Permission permission = request.permission == Permission::Microphone      ? window::Permission::Microphone
                                  : request.permission == Permission::ClipboardRead ? window::Permission::ClipboardRead
                                                                                    : window::Permission::Other;
  auto has_origin = [](std::string_view page) {
    auto origin = url::read_origin(page);
    return origin && origin->is_tuple();
  };
  bool local = is_local_page && has_origin(request.requesting_url) && is_local_page(request.requesting_url) &&
               is_local_page(request.page_url);
  switch (window::decide(permission, local, std::nullopt)) {
    case window::Answer::Allow: return PermissionAnswer::Allow;
    case window::Answer::Ask: return PermissionAnswer::RuntimeAsks;
    case window::Answer::Block: break;
  }
  return PermissionAnswer::Deny;
}

bool HangWatch::unresponsive(Clock::time_point now) {
  bool answered_meanwhile = !last_ || now - *last_ > quiet;
  last_ = now;
  if (answered_meanwhile) {
    since_ = now;
    reloaded_ = false;
  }
  if (reloaded_ || now - *since_ < patience) return false;
  reloaded_ = true;
  return true;
}

Result<std::unique_ptr<Win32WebView>> Win32WebView::create(engine::Runtime& runtime, MessageLoop& loop,
                                                           Win32Window& window, WebViewSettings settings) {
  std::unique_ptr<Win32WebView> self(new Win32WebView(loop, window, settings.label));

  engine::EnvironmentOptions options{settings.data_folder, settings.browser_args};
  HWND hwnd = window.hwnd();
  auto environment = await<engine::Environment>(
      loop, hwnd, [&](auto done) { runtime.create_environment(options, std::move(done)); });
  if (!environment) return std::unexpected(environment.error());
  self->environment_ = std::move(*environment);

  auto view = await<engine::View>(
      loop, hwnd, [&](auto done) { self->environment_->create_view(hwnd, std::move(done)); });
  if (!view) return std::unexpected(view.error());
  self->view_ = std::move(*view);
  engine::View& v = *self->view_;
  if (!IsWindow(hwnd)) return std::unexpected("the window was closed while the web view was being created");

  if (auto ok = v.set_bounds(window.inner_size()); !ok) return std::unexpected(ok.error());
  // Minimised, the view is told it is not shown, as the runtime asks; a hidden page goes on
  // running, and its sound goes on playing, like a browser's background tab.
  window.set_view_hooks({.resized = [&v](PhysicalSize size) { (void)v.set_bounds(size); },
                         .moved = [&v] { (void)v.parent_moved(); },
                         .activated = [&v] { (void)v.focus(); },
                         .minimised = [&v](bool minimised) { (void)v.set_visible(!minimised); }});

  // The Linux program's engine has no browser keys, no pinch zoom and no swipe through the
  // history: a player's F5 or Ctrl+R, or a touchpad gesture, goes to the game, not out of it.
  engine::ViewSettings view_settings{.status_bar = settings.status_bar,
                                     .default_context_menu = settings.default_context_menu,
                                     .zoom_control = settings.zoom_hotkeys,
                                     .devtools = settings.devtools,
                                     .browser_keys = false,
                                     .pinch_zoom = settings.zoom_hotkeys,
                                     .swipe_navigation = false};
  if (auto ok = v.apply(view_settings); !ok) return std::unexpected(ok.error());

  for (auto& [name, handler] : settings.schemes) {
    std::string origin = scheme_origin(name);
    if (auto ok = v.add_request_filter(origin + "/*"); !ok) return std::unexpected(ok.error());
    self->schemes_.push_back({std::move(origin), std::move(handler)});
  }
  if (!self->schemes_.empty()) {
    auto* target = self.get();
    auto ok = v.on_request([target](engine::Request request, std::unique_ptr<engine::Deferral> deferral) {
      target->serve(std::move(request), std::move(deferral));
    });
    if (!ok) return std::unexpected(ok.error());
  }

  // window.ipc comes first: the bridge's transport falls back to it.
  struct Added {
    std::size_t waiting = 0;
    std::optional<std::string> failure;
  };
  auto added = std::make_shared<Added>();
  auto add_script = [&](const std::string& script) -> Result<> {
    ++added->waiting;
    return v.add_document_script(script, [added](Result<> done) {
      --added->waiting;
      if (!done && !added->failure) added->failure = done.error();
    });
  };
  if (auto ok = add_script(ipc_script()); !ok) return std::unexpected(ok.error());
  for (const auto& script : settings.document_scripts) {
    if (auto ok = add_script(script); !ok) return std::unexpected(ok.error());
  }

  if (settings.on_message) {
    auto ok =
        v.on_message([handler = std::move(settings.on_message)](std::string message, std::string source) {
          guarded([&] { handler(std::move(message), std::move(source)); });
        });
    if (!ok) return std::unexpected(ok.error());
  }

  auto* target = self.get();
  if (auto ok = v.on_new_document([target, handler = std::move(settings.on_new_document)] {
        target->new_document();
        if (handler) guarded(handler);
      });
      !ok)
    return std::unexpected(ok.error());

  // A renderer that died is replaced by loading the page again, as a browser offers to; one
  // that hangs is waited for (HangWatch). Without its browser process the view can show
  // nothing more, and the program ends.
  if (auto ok = v.on_process_failed([target, &loop](engine::View::Failure failure) {
        switch (failure) {
          case engine::View::Failure::RendererExited:
            target->hang_watch_.reset();
            (void)target->view_->reload();
            break;
          case engine::View::Failure::RendererUnresponsive:
            if (target->hang_watch_.unresponsive(HangWatch::Clock::now())) (void)target->view_->reload();
            break;
          case engine::View::Failure::Browser:
            loop.store_panic(std::make_exception_ptr(std::runtime_error("the web view's browser process ended")));
            break;
        }
      });
      !ok)
    return std::unexpected(ok.error());

  if (auto ok = v.on_permission([is_local = settings.is_local_page](const engine::PermissionRequest& request) {
        engine::PermissionAnswer answer = engine::PermissionAnswer::Deny;
        guarded([&] { answer = answer_permission(request, is_local); });
        return answer;
      });
      !ok)
    return std::unexpected(ok.error());

  // As in the Linux program, a page gets no second window: window.open and links with a
  // target that the link interceptor does not take open nothing.
  if (auto ok = v.refuse_new_windows(); !ok) return std::unexpected(ok.error());

  // The menu bar's accelerators and mnemonics work while the page has the keyboard too.
  auto& host_window = window;
  if (auto ok =
          v.on_accelerator_key([&host_window](unsigned key) { return host_window.press_menu_key(key); });
      !ok)
    return std::unexpected(ok.error());

  if (settings.take_over_file_drops) self->drop_targets_ = take_over_drops(window);

  // The first document may only start once the runtime holds every script: each is in
  // place when its completion has run.
  bool served = loop.wait_until([&] { return added->waiting == 0 || !IsWindow(hwnd); });
  if (added->failure) return std::unexpected(*added->failure);
  if (added->waiting > 0) {
    if (!served) return std::unexpected("the event loop ended while the web view was being created");
    return std::unexpected("the window was closed while the web view was being created");
  }

  if (auto ok = v.navigate(settings.url); !ok) return std::unexpected(ok.error());
  // The keys go to the page from the start, not only after a click into it.
  if (GetActiveWindow() == hwnd) (void)v.focus();
  return self;
}

Win32WebView::~Win32WebView() {
  *alive_ = false;
  window_.set_view_hooks({});
  drop_targets_.clear();
  for (auto& [id, pending] : pending_) pending.deferral->complete(ended_call_response());
  pending_.clear();
  view_.reset();
  environment_.reset();
}

void Win32WebView::serve(engine::Request request, std::unique_ptr<engine::Deferral> deferral) {
  const Scheme* scheme = nullptr;
  std::string path;
  for (const auto& candidate : schemes_) {
    std::string_view uri = request.uri;
    if (!uri.starts_with(candidate.origin)) continue;
    std::string_view rest = uri.substr(candidate.origin.size());
    if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#') continue;
    scheme = &candidate;
    path = rest.empty() || rest.front() != '/' ? "/" + std::string(rest) : std::string(rest);
    break;
  }
  // Filtered yet not one of ours: it still must not go on to the network.
  if (!scheme) return deferral->complete(ended_call_response());

  // The runtime's objects stay on this thread: the deferral waits here, under a number,
  // and an answer from elsewhere is carried over by that number. One that comes after the
  // view or the loop went finds nothing; the view completes what is left when it goes.
  std::uint64_t id = ++last_pending_;
  pending_.emplace(id, Pending{std::move(deferral), document_});
  auto ticket = std::make_shared<Ticket>(id, alive_, this, loop_);
  SchemeResponder respond = [ticket](SchemeResponse response) { ticket->answer(std::move(response)); };
  SchemeRequest forwarded{std::move(request.method), std::move(path), std::move(request.headers),
                          std::move(request.body)};
  guarded([&] { scheme->handler(std::move(forwarded), std::move(respond)); });
}

Win32WebView::Ticket::~Ticket() {
  // Never answered (the core dropped the call): the request stays open until its document goes.
  if (!answered_) settle(std::nullopt);
}

void Win32WebView::Ticket::answer(SchemeResponse response) {
  if (std::exchange(answered_, true)) return;
  settle(std::move(response));
}

void Win32WebView::Ticket::settle(std::optional<SchemeResponse> response) {
  auto finish = [id = id_, alive = alive_, view = view_](std::optional<SchemeResponse> response) {
    if (!*alive) return;
    auto found = view->pending_.find(id);
    if (found == view->pending_.end()) return;
    if (!response && found->second.document == view->document_) {
      found->second.dropped = true;
      view->dropped_.push_back(id);
      if (view->dropped_.size() > kUnansweredRequestsKept) {
        auto oldest = view->pending_.extract(view->dropped_.front());
        view->dropped_.pop_front();
        oldest.mapped().deferral->complete(ended_call_response());
      }
      return;
    }
    auto deferral = std::move(found->second.deferral);
    view->pending_.erase(found);
    deferral->complete(response ? std::move(*response) : ended_call_response());
  };
  if (loop_.on_loop_thread()) return finish(std::move(response));
  loop_.post([finish, response = std::move(response)]() mutable { finish(std::move(response)); });
}

void Win32WebView::new_document() {
  ++document_;
  hang_watch_.reset();
  // Calls of the old document that are still running stay open: their answers still count.
  std::erase_if(pending_, [](auto& entry) {
    if (!entry.second.dropped) return false;
    entry.second.deferral->complete(ended_call_response());
    return true;
  });
  dropped_.clear();
}

Result<> Win32WebView::evaluate_script(std::string_view script) {
  return view_->execute_script(std::string(script));
}

Result<> Win32WebView::navigate(std::string_view url) {
  return view_->navigate(std::string(url));
}

}  // namespace valdrun::platform::win32
