#include "platform/win32/webview.hpp"

#include <windows.h>

#include "platform/win32/drop_target.hpp"

namespace valdrun::platform::win32 {

namespace {

// Waits on the loop for a runtime call that answers through a callback.
template <typename T, typename Start>
Result<std::unique_ptr<T>> await(MessageLoop& loop, Start&& start) {
  std::optional<Result<std::unique_ptr<T>>> answer;
  start([&answer](Result<std::unique_ptr<T>> result) { answer = std::move(result); });
  if (!loop.wait_until([&] { return answer.has_value(); }))
    return std::unexpected("the event loop ended while the web view was being created");
  return std::move(*answer);
}

}  // namespace

std::string scheme_origin(std::string_view scheme) {
  return "http://" + std::string(scheme) + ".localhost";
}

Result<std::unique_ptr<Win32WebView>> Win32WebView::create(engine::Runtime& runtime, MessageLoop& loop,
                                                           Win32Window& window, WebViewSettings settings) {
  std::unique_ptr<Win32WebView> self(new Win32WebView(loop, window, settings.label));

  engine::EnvironmentOptions options{settings.data_folder, settings.browser_args};
  auto environment = await<engine::Environment>(
      loop, [&](auto done) { runtime.create_environment(options, std::move(done)); });
  if (!environment) return std::unexpected(environment.error());
  self->environment_ = std::move(*environment);

  auto view = await<engine::View>(
      loop, [&](auto done) { self->environment_->create_view(window.hwnd(), std::move(done)); });
  if (!view) return std::unexpected(view.error());
  self->view_ = std::move(*view);
  engine::View& v = *self->view_;

  if (auto ok = v.set_bounds(window.inner_size()); !ok) return std::unexpected(ok.error());
  window.on_client_resized([&v](PhysicalSize size) { (void)v.set_bounds(size); });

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

  // The menu bar's accelerators and mnemonics work while the page has the keyboard too.
  auto& host_window = window;
  if (auto ok =
          v.on_accelerator_key([&host_window](unsigned key) { return host_window.press_menu_key(key); });
      !ok)
    return std::unexpected(ok.error());

  if (settings.take_over_file_drops) self->drop_targets_ = take_over_drops(window);

  if (auto ok = v.navigate(settings.url); !ok) return std::unexpected(ok.error());
  return self;
}

Win32WebView::~Win32WebView() {
  *alive_ = false;
  window_.on_client_resized(nullptr);
  drop_targets_.clear();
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

  // The runtime takes the answer on this thread only; an answer from elsewhere is carried
  // over, and dropped if the view has gone meanwhile.
  std::shared_ptr<engine::Deferral> pending(std::move(deferral));
  SchemeResponder respond = [pending, alive = alive_, &loop = loop_](SchemeResponse response) {
    if (loop.on_loop_thread()) {
      if (*alive) pending->complete(std::move(response));
      return;
    }
    loop.post([pending, alive, response = std::move(response)]() mutable {
      if (*alive) pending->complete(std::move(response));
    });
  };
  SchemeRequest forwarded{std::move(request.method), std::move(path), std::move(request.headers),
                          std::move(request.body)};
  guarded([&] { scheme->handler(std::move(forwarded), std::move(respond)); });
}

Result<> Win32WebView::evaluate_script(std::string_view script) {
  return view_->execute_script(std::string(script));
}

Result<> Win32WebView::navigate(std::string_view url) {
  return view_->navigate(std::string(url));
}

}  // namespace valdrun::platform::win32
