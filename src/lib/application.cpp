#include "lib/application.hpp"

#include <asio/post.hpp>

#include <condition_variable>
#include <cstdio>

#include "bridge/origin.hpp"
#include "common/utf8.hpp"

#include "services/families.hpp"
#include "services/geometry.hpp"
#include "window/webview_setup.hpp"

namespace valdrun {

// One window, its web view, and the observer through which the window reports.
class Application::WindowEntry final : public platform::WindowObserver {
 public:
  WindowEntry(Application& app, std::string label)
      : window_resources(std::make_shared<services::ResourceTable>(app.platform_)),
        webview_resources(std::make_shared<services::ResourceTable>(app.platform_)),
        app_(app),
        label_(std::move(label)) {}

  bool close_requested() override {
    // A page listening for this window's close request decides about closing itself.
    bool keep_open = app_.events_.window_listens(kCloseRequested, label_);
    emit(kCloseRequested, nullptr);
    return !keep_open;
  }
  void destroyed() override {
    closed = true;
    emit("host://destroyed", nullptr);
    // The backend is still inside the window's own code: let go of it on the next turn.
    app_.post([&app = app_, label = label_] { app.window_destroyed(label); });
  }
  void resized(platform::PhysicalSize size) override { emit("host://resize", services::size_json(size)); }
  void moved(platform::PhysicalPosition position) override { emit("host://move", services::position_json(position)); }
  void focus_changed(bool focused) override { emit(focused ? "host://focus" : "host://blur", nullptr); }
  void scale_changed(double scale, platform::PhysicalSize size) override {
    emit("host://scale-change", json::object{{"scaleFactor", scale}, {"size", services::size_json(size)}});
  }
  void theme_changed(platform::Theme theme) override {
    emit("host://theme-changed", json::value(services::theme_name(theme)));
  }
  void files_dragged(const platform::DragEvent& drag) override;

  std::unique_ptr<platform::Window> window;
  std::unique_ptr<platform::WebView> webview;
  // While its web view is being made (the loop turns meanwhile), a closed window stays
  // listed, so that the creation still finds it; it goes once the creation has returned.
  bool creating = false;
  bool closed = false;
  // The page's objects go with the window and the web view that own them.
  std::shared_ptr<services::ResourceTable> window_resources;
  std::shared_ptr<services::ResourceTable> webview_resources;

 private:
  static constexpr std::string_view kCloseRequested = "host://close-requested";

  // Window events go to the listeners of this window. Nobody waits for a host event, so a
  // web view that cannot take one only misses it.
  void emit(std::string_view name, json::value payload) {
    (void)app_.events_.emit(name, payload, bridge::Audience::window(label_));
  }

  Application& app_;
  std::string label_;
};

void Application::WindowEntry::files_dragged(const platform::DragEvent& drag) {
  using Phase = platform::DragEvent::Phase;
  json::value payload = nullptr;
  if (drag.phase != Phase::Leave) {
    json::object fields;
    if (drag.phase == Phase::Enter || drag.phase == Phase::Drop) {
      json::array paths;
      for (const auto& path : drag.paths) {
        std::u8string text;
        try {
          text = path.u8string();
        } catch (const std::exception&) {
          return;  // a Windows name with a lone surrogate has no UTF-8 form at all
        }
        std::string_view bytes(reinterpret_cast<const char*>(text.data()), text.size());
        // A path the page cannot be given as text cancels the whole event.
        if (!utf8::is_valid(bytes)) return;
        paths.emplace_back(bytes);
      }
      fields["paths"] = std::move(paths);
    }
    fields["position"] = json::object{{"x", drag.x}, {"y", drag.y}};
    payload = std::move(fields);
  }
  std::string_view name = drag.phase == Phase::Enter  ? "host://drag-enter"
                          : drag.phase == Phase::Over ? "host://drag-over"
                          : drag.phase == Phase::Drop ? "host://drag-drop"
                                                      : "host://drag-leave";
  // The page's listeners name the web view or the window; when both carry one label, the
  // event reaches either.
  bool one_label = webview && webview->label() == label_;
  auto audience = one_label ? bridge::Audience::to({bridge::EventTarget::Kind::AnyLabel, label_})
                            : bridge::Audience::window(label_);
  (void)app_.events_.emit(name, payload, audience);
}

platform::Result<std::unique_ptr<Application>> Application::build(platform::Platform& platform,
                                                                  Builder builder,
                                                                  std::shared_ptr<const config::Context> context) {
  auto loop = platform.create_event_loop();
  if (!loop) return std::unexpected(loop.error());
  std::unique_ptr<Application> app(
      new Application(platform, std::move(builder), std::move(context), std::move(*loop)));
  for (auto& extension : app->extensions_) {
    if (auto ok = extension->setup(*app); !ok) return std::unexpected(ok.error());
  }
  return app;
}

namespace {

std::vector<bridge::Family*> extension_list(const std::vector<std::unique_ptr<bridge::Extension>>& extensions) {
  std::vector<bridge::Family*> out;
  for (const auto& extension : extensions) out.push_back(extension.get());
  return out;
}

}  // namespace

Application::Application(platform::Platform& platform, Builder builder,
                         std::shared_ptr<const config::Context> context, std::unique_ptr<platform::EventLoop> loop)
    : platform_(platform),
      context_(std::move(context)),
      loop_(std::move(loop)),
      workers_on_loop_(builder.workers_on_loop_),
      bridge_(*this, std::move(builder.key_), std::move(builder.handler_)),
      extensions_(std::move(builder.extensions_)),
      families_(services::assemble_families(*this, bridge_, extension_list(extensions_))) {}

Application::~Application() {
  // Workers may still hold calls that wait for the loop; release them, then let them finish.
  stop_main_calls();
  {
    std::lock_guard lock(workers_mutex_);
    if (workers_) workers_->join();
  }
  std::lock_guard lock(windows_mutex_);
  windows_.clear();
}

int Application::run() {
  loop_->run([this] { start(); });
  return finish();
}

void Application::start() {
  if (auto ok = create_windows(); !ok) {
    std::fprintf(stderr, "Failed to setup app: %s\n", ok.error().c_str());
    exit_code_ = 101;
    loop_->quit();
  }
}

int Application::finish() {
  stop_main_calls();
  return exit_code_;
}

platform::Result<> Application::create_windows() {
  for (const auto& config : context_->windows) {
    if (!config.create) continue;
    if (auto ok = create_window(config); !ok) return ok;
  }
  return {};
}

platform::Result<> Application::create_window(const config::WindowConfig& config) {
  auto entry = std::make_unique<WindowEntry>(*this, config.label);
  auto window = platform_.create_window(config, context_->default_window_icon);
  if (!window) return std::unexpected("runtime error: failed to create window: " + window.error());
  (*window)->set_observer(entry.get());

  const std::string& webview_label = config.label;  // one web view per window, same label
  platform::WebViewSettings settings;
  settings.label = webview_label;
  settings.data_folder = window::data_folder(platform_, *context_);
  settings.autoplay_without_gesture = true;
  settings.browser_args = window::browser_args(config, settings.autoplay_without_gesture);
  settings.zoom_hotkeys = config.zoom_hotkeys_enabled;
  settings.take_over_file_drops = config.drag_drop_enabled;
  settings.document_scripts = bridge_.document_scripts(config.label, webview_label);
  settings.schemes.emplace_back("ipc", bridge_.scheme_handler(webview_label));
  settings.schemes.emplace_back("host", window::asset_handler(context_->assets));
  settings.on_message = bridge_.message_handler(webview_label);
  // The old document's listeners went with its page-side store; left behind, a close-request
  // listener no document can remove would keep the window open for good.
  settings.on_new_document = [this, label = webview_label] { events_.document_replaced(label); };
  settings.is_local_page = [this](std::string_view page_url) {
    return bridge::classify_origin(page_url, *context_, platform_.scheme_origin("host")).kind ==
           config::CallOrigin::Kind::Local;
  };
  settings.mock_capture_devices = context_->mock_capture_devices;
  settings.url = config::start_page_url(config, context_->build.frontend,
                                        platform_.scheme_origin("host"));

  entry->window = std::move(*window);
  {
    // Listed before the web view exists so that its first requests find their window.
    std::lock_guard lock(windows_mutex_);
    windows_[config.label] = std::move(entry);
  }
  // Before any document of the new web view exists, so only other web views can hear these.
  (void)events_.emit("host://window-created", json::object{{"label", config.label}},
                     bridge::Audience::everyone());
  auto& stored = *windows_.at(config.label);
  stored.creating = true;
  auto webview = platform_.create_webview(*stored.window, std::move(settings));
  stored.creating = false;
  if (stored.closed) {
    // The user closed the window before the web view was there: that is a close like any
    // other, whatever became of the web view.
    window_destroyed(config.label);
    return {};
  }
  if (!webview) return std::unexpected("runtime error: failed to create webview: " + webview.error());
  {
    std::lock_guard lock(windows_mutex_);
    stored.webview = std::move(*webview);
  }
  (void)events_.emit("host://webview-created", json::object{{"label", webview_label}},
                     bridge::Audience::everyone());
  return {};
}

void Application::window_destroyed(const std::string& label) {
  std::unique_ptr<WindowEntry> gone;
  bool last = false;
  {
    std::lock_guard lock(windows_mutex_);
    auto found = windows_.find(label);
    if (found == windows_.end()) return;
    if (found->second->creating) return;
    gone = std::move(found->second);
    windows_.erase(found);
    last = windows_.empty();
  }
  gone.reset();
  // With no window left the shell asks to exit; nothing here vetoes it.
  if (last) loop_->quit();
}

void Application::post(platform::Task task) { loop_->post(std::move(task)); }

// One worker's wait for the main thread. Both the run and the cancellation happen on the
// main thread (a loop that stopped runs nothing more), so the two never race.
struct Application::MainCall {
  std::mutex mutex;
  std::condition_variable finished;
  enum class State { Pending, Done, Cancelled } state = State::Pending;

  void finish(State how) {
    std::lock_guard lock(mutex);
    if (state == State::Pending) state = how;
    finished.notify_all();
  }
};

bool Application::call_on_main(const std::function<void()>& fn) {
  if (on_main_thread()) {
    fn();
    return true;
  }
  auto call = std::make_shared<MainCall>();
  {
    std::lock_guard lock(main_calls_mutex_);
    if (main_calls_stopped_) return false;
    main_calls_.insert(call);
  }
  loop_->post([call, &fn] {
    fn();
    call->finish(MainCall::State::Done);
  });
  bool done;
  {
    std::unique_lock lock(call->mutex);
    call->finished.wait(lock, [&] { return call->state != MainCall::State::Pending; });
    done = call->state == MainCall::State::Done;
  }
  std::lock_guard lock(main_calls_mutex_);
  main_calls_.erase(call);
  return done;
}

void Application::stop_main_calls() {
  std::lock_guard lock(main_calls_mutex_);
  main_calls_stopped_ = true;
  for (const auto& call : main_calls_) call->finish(MainCall::State::Cancelled);
}

bool Application::on_main_thread() const { return loop_->on_loop_thread(); }

void Application::spawn(platform::Task task) {
  if (workers_on_loop_) return post(std::move(task));
  std::lock_guard lock(workers_mutex_);
  if (!workers_) workers_.emplace(2);
  asio::post(*workers_, std::move(task));
}

Application::WindowEntry* Application::webview_entry(std::string_view webview_label) const {
  for (const auto& [label, entry] : windows_) {
    if (entry->webview && entry->webview->label() == webview_label) return entry.get();
  }
  return nullptr;
}

std::optional<std::string> Application::window_of(std::string_view webview_label) const {
  std::lock_guard lock(windows_mutex_);
  for (const auto& [label, entry] : windows_) {
    if (entry->webview && entry->webview->label() == webview_label) return label;
  }
  return std::nullopt;
}

platform::Window* Application::find_window(std::string_view window_label) {
  std::lock_guard lock(windows_mutex_);
  auto found = windows_.find(window_label);
  return found == windows_.end() ? nullptr : found->second->window.get();
}

std::vector<std::string> Application::window_labels() const {
  std::lock_guard lock(windows_mutex_);
  std::vector<std::string> labels;
  for (const auto& [label, entry] : windows_) labels.push_back(label);
  return labels;
}

std::vector<std::pair<std::string, std::string>> Application::webview_labels() const {
  std::lock_guard lock(windows_mutex_);
  std::vector<std::pair<std::string, std::string>> labels;
  for (const auto& [label, entry] : windows_) {
    if (entry->webview) labels.emplace_back(label, entry->webview->label());
  }
  return labels;
}

std::shared_ptr<services::ResourceTable> Application::webview_resources(std::string_view webview_label) {
  std::lock_guard lock(windows_mutex_);
  auto* entry = webview_entry(webview_label);
  return entry ? entry->webview_resources : nullptr;
}

std::shared_ptr<services::ResourceTable> Application::window_resources(std::string_view window_label) {
  std::lock_guard lock(windows_mutex_);
  auto found = windows_.find(window_label);
  return found == windows_.end() ? nullptr : found->second->window_resources;
}

platform::Result<> Application::evaluate(std::string_view webview_label, std::string script) {
  auto evaluated = run_on_main([&]() -> platform::Result<> {
    // Entries are only destroyed on the main thread, so the pointer outlives the lock.
    platform::WebView* target = nullptr;
    {
      std::lock_guard lock(windows_mutex_);
      if (auto* entry = webview_entry(webview_label)) target = entry->webview.get();
    }
    if (!target) return std::unexpected("webview not found");
    return target->evaluate_script(script);
  });
  if (!evaluated) return std::unexpected(evaluated.error());
  return *evaluated;
}

}  // namespace valdrun
