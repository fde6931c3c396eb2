#include "platform/win32/webview.hpp"

#include <windows.h>

#include <stdexcept>

#include "platform/win32/drop_target.hpp"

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
  window.set_view_hooks({.resized = [&v](PhysicalSize size) { (void)v.set_bounds(size); },
                         .moved = [&v] { (void)v.parent_moved(); },
                         .activated = [&v] { (void)v.focus(); }});

  engine::ViewSettings view_settings{.status_bar = settings.status_bar,
                                     .default_context_menu = settings.default_context_menu,
                                     .zoom_control = settings.zoom_hotkeys,
                                     .devtools = settings.devtools};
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

  for (const auto& script : settings.document_scripts) {
    if (auto ok = v.add_document_script(script); !ok) return std::unexpected(ok.error());
  }

  if (settings.on_message) {
    auto ok =
        v.on_message([handler = std::move(settings.on_message)](std::string message, std::string source) {
          guarded([&] { handler(std::move(message), std::move(source)); });
        });
    if (!ok) return std::unexpected(ok.error());
  }

  if (settings.on_new_document) {
    auto ok = v.on_new_document([handler = std::move(settings.on_new_document)] { guarded(handler); });
    if (!ok) return std::unexpected(ok.error());
  }

  // A renderer that died or hung is replaced by loading the page again, as a browser offers
  // to; without its browser process the view can show nothing more, and the program ends.
  auto* target = self.get();
  if (auto ok = v.on_process_failed([target, &loop](engine::View::Failure failure) {
        if (failure == engine::View::Failure::Renderer) {
          (void)target->view_->reload();
        } else {
          loop.store_panic(std::make_exception_ptr(std::runtime_error("the web view's browser process ended")));
        }
      });
      !ok)
    return std::unexpected(ok.error());

  // The menu bar's accelerators and mnemonics work while the page has the keyboard too.
  auto& host_window = window;
  if (auto ok =
          v.on_accelerator_key([&host_window](unsigned key) { return host_window.press_menu_key(key); });
      !ok)
    return std::unexpected(ok.error());

  if (settings.take_over_file_drops) self->drop_targets_ = take_over_drops(window);

  if (auto ok = v.navigate(settings.url); !ok) return std::unexpected(ok.error());
  // The keys go to the page from the start, not only after a click into it.
  if (GetActiveWindow() == hwnd) (void)v.focus();
  return self;
}

Win32WebView::~Win32WebView() {
  *alive_ = false;
  window_.set_view_hooks({});
  drop_targets_.clear();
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
  if (!scheme) return;  // not ours: the runtime goes on as if unfiltered

  // The runtime's objects stay on this thread: the deferral waits here, under a number,
  // and an answer from elsewhere is carried over by that number. One that comes after the
  // view or the loop went finds nothing; the view completes what is left when it goes.
  std::uint64_t id = ++last_pending_;
  pending_.emplace(id, std::move(deferral));
  auto ticket = std::make_shared<Ticket>(id, alive_, this, loop_);
  SchemeResponder respond = [ticket](SchemeResponse response) { ticket->answer(std::move(response)); };
  SchemeRequest forwarded{std::move(request.method), std::move(path), std::move(request.headers),
                          std::move(request.body)};
  guarded([&] { scheme->handler(std::move(forwarded), std::move(respond)); });
}

Win32WebView::Ticket::~Ticket() {
  // Never answered (the core dropped the call): the request ends without an answer.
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
    auto deferral = std::move(found->second);
    view->pending_.erase(found);
    if (response) deferral->complete(std::move(*response));
  };
  if (loop_.on_loop_thread()) return finish(std::move(response));
  loop_.post([finish, response = std::move(response)]() mutable { finish(std::move(response)); });
}

Result<> Win32WebView::evaluate_script(std::string_view script) {
  return view_->execute_script(std::string(script));
}

Result<> Win32WebView::navigate(std::string_view url) {
  return view_->navigate(std::string(url));
}

}  // namespace valdrun::platform::win32
