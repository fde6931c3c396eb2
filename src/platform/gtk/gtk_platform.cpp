#include "platform/gtk/gtk_platform.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <mutex>

#include "platform/gtk/menu.hpp"
#include "platform/gtk/webview.hpp"
#include "platform/gtk/window.hpp"
#include "platform/gtk/main_thread.hpp"
#include "platform/gtk/single_instance.hpp"
#include "platform/posix/posix.hpp"
#include "window/webview_setup.hpp"

namespace valdrun::platform::gtk {

namespace {

// The toolkit's main loop. Posted tasks wait in one queue served by one idle source, so
// they run in posting order whichever thread posted them.
class GtkLoop final : public EventLoop {
 public:
  GtkLoop() : queue_(std::make_shared<Queue>()) {}
  ~GtkLoop() override { drop_pending(); }

  void run(Task on_ready) override {
    {
      std::lock_guard lock(queue_->mutex);
      queue_->tasks.push_front(std::move(on_ready));
      schedule_locked(queue_);
    }
    if (!quit_before_run_) {
      running_ = true;
      gtk_main();
      running_ = false;
    }
    drop_pending();
    if (auto panic = take_panic()) std::rethrow_exception(panic);
  }

  void quit() override {
    {
      std::lock_guard lock(queue_->mutex);
      queue_->stopped = true;
    }
    if (running_) {
      gtk_main_quit();
    } else {
      quit_before_run_ = true;
    }
  }

  void post(Task task) override {
    std::lock_guard lock(queue_->mutex);
    if (queue_->stopped) return;
    queue_->tasks.push_back(std::move(task));
    schedule_locked(queue_);
  }

  bool on_loop_thread() const override { return on_main_thread(); }

 private:
  struct Queue {
    std::mutex mutex;
    std::deque<Task> tasks;
    bool scheduled = false;
    bool stopped = false;
  };

  static void schedule_locked(const std::shared_ptr<Queue>& queue) {
    if (queue->scheduled) return;
    queue->scheduled = true;
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, serve, new std::shared_ptr<Queue>(queue),
                          [](gpointer data) { delete static_cast<std::shared_ptr<Queue>*>(data); });
    g_source_attach(source, nullptr);
    g_source_unref(source);
  }

  // One task per turn, so input and drawing keep their place between tasks.
  static gboolean serve(gpointer data) {
    auto& queue = *static_cast<std::shared_ptr<Queue>*>(data);
    Task task;
    {
      std::lock_guard lock(queue->mutex);
      if (queue->tasks.empty() || queue->stopped) {
        queue->scheduled = false;
        return G_SOURCE_REMOVE;
      }
      task = std::move(queue->tasks.front());
      queue->tasks.pop_front();
    }
    guarded(task);
    return G_SOURCE_CONTINUE;
  }

  // Tasks that will never run are destroyed, so that whoever waits on one learns it.
  void drop_pending() {
    std::deque<Task> dropped;
    std::lock_guard lock(queue_->mutex);
    queue_->stopped = true;
    dropped.swap(queue_->tasks);
  }

  std::shared_ptr<Queue> queue_;
  bool running_ = false;
  bool quit_before_run_ = false;
};

std::optional<std::filesystem::path> web_extension_folder() {
  auto executable = posix::executable_path();
  if (!executable) return std::nullopt;
  return executable->parent_path() / VALDRUN_WEB_EXTENSION_FOLDER;
}

}  // namespace

GtkHostPlatform::GtkHostPlatform() = default;

GtkHostPlatform::~GtkHostPlatform() {
  for (auto& [folder, engine] : engines_) g_object_unref(engine.context);
}

std::string GtkHostPlatform::scheme_origin(std::string_view scheme) const {
  return std::string(scheme) + "://localhost";
}

Result<std::unique_ptr<EventLoop>> GtkHostPlatform::create_event_loop() {
  if (!initialized_) {
    // The toolkit never sees the command line: the program takes no arguments.
    if (!gtk_init_check(nullptr, nullptr))
      return std::unexpected("failed to initialize gtk: cannot open display");
    set_main_thread();
    initialized_ = true;
  }
  return std::make_unique<GtkLoop>();
}

Result<std::unique_ptr<Window>> GtkHostPlatform::create_window(const config::WindowConfig& config,
                                                           const config::Icon& icon) {
  if (!initialized_) return std::unexpected("the toolkit is not initialized");
  return std::make_unique<GtkHostWindow>(config, icon);
}

Result<GtkHostPlatform::Engine*> GtkHostPlatform::engine_for(
    const std::optional<std::filesystem::path>& data_folder) {
  std::string key = data_folder ? data_folder->string() : std::string();
  if (auto found = engines_.find(key); found != engines_.end()) return &found->second;

  auto extensions = web_extension_folder();
  std::error_code ec;
  if (!extensions || !std::filesystem::is_directory(*extensions, ec)) {
    return std::unexpected("the web extension folder is missing: " +
                           (extensions ? extensions->string() : std::string("(no executable path)")));
  }
  WebKitWebContext* context = nullptr;
  if (data_folder) {
    // The player's session lives here: nobody else may look in.
    window::make_private(*data_folder);
    // A persistent profile: cookies, storage and cache stay in the folder between runs.
    std::string data = data_folder->string();
    std::string cache = (*data_folder / "cache").string();
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    context = webkit_web_context_new_with_website_data_manager(manager);
    // Cookies are the one part of a profile the engine keeps in memory unless told where.
    std::string cookies = (*data_folder / "cookies.sqlite").string();
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager),
                                                 cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    g_object_unref(manager);
  } else {
    context = webkit_web_context_new();
  }
  webkit_web_context_set_web_extensions_directory(context, extensions->c_str());
  Engine& engine = engines_[key];
  engine.context = context;
  return &engine;
}

Result<std::unique_ptr<ProfileClaim>> GtkHostPlatform::claim_profile(const std::filesystem::path& folder) {
  auto claim = gtk::claim_profile(folder, known_folder(KnownFolder::Runtime));
  if (!claim || !*claim) return claim;
  // The engine context outlives the run; the profile stays claimed until it is gone.
  claims_.push_back(std::move(*claim));
  return std::make_unique<ProfileClaim>();
}

Result<std::unique_ptr<WebView>> GtkHostPlatform::create_webview(Window& window, WebViewSettings settings) {
  auto* host_window = dynamic_cast<GtkHostWindow*>(&window);
  if (!host_window || !host_window->widget()) return std::unexpected("the window is gone");
  auto engine = engine_for(settings.data_folder);
  if (!engine) return std::unexpected(engine.error());
  WebKitSecurityManager* security = webkit_web_context_get_security_manager((*engine)->context);
  for (const auto& [scheme, handler] : settings.schemes) {
    if ((*engine)->schemes.contains(scheme)) continue;
    // Secure, so that an https page may call it; CORS-enabled, so that a page of another
    // origin may fetch it at all (the answer's own headers then decide what it may read).
    webkit_web_context_register_uri_scheme((*engine)->context, scheme.c_str(), GtkHostWebView::serve_scheme,
                                           nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    (*engine)->schemes.insert(scheme);
  }
  return std::make_unique<GtkHostWebView>((*engine)->context, *host_window, std::move(settings));
}

Result<std::unique_ptr<Thread>> GtkHostPlatform::start_thread(std::string name, std::size_t stack_bytes,
                                                          Task body) {
  return posix::start_thread(std::move(name), stack_bytes, std::move(body));
}

Result<> GtkHostPlatform::secure_random(std::span<std::uint8_t> out) {
  return posix::secure_random(out);
}

namespace {

std::optional<std::filesystem::path> folder(const char* path) {
  if (path == nullptr || *path == '\0') return std::nullopt;
  return std::filesystem::path(path);
}

// The user's own folders as user-dirs.dirs names them; none when the user has not set one
// up (only the desktop falls back to ~/Desktop).
std::optional<std::filesystem::path> user_folder(GUserDirectory which) {
  // GLib reads the file once and keeps it; reading it again reports a folder the user has
  // moved since. The strings of the folders that moved stay allocated, by GLib's design.
  g_reload_user_special_dirs_cache();
  return folder(g_get_user_special_dir(which));
}

}  // namespace

// GLib follows the XDG base-directory rules: the environment, then the defaults under home.
std::optional<std::filesystem::path> GtkHostPlatform::known_folder(KnownFolder which) const {
  switch (which) {
    case KnownFolder::LocalAppData: return folder(g_get_user_data_dir());
    case KnownFolder::RoamingAppData: return folder(g_get_user_config_dir());
    case KnownFolder::Cache: return folder(g_get_user_cache_dir());
    case KnownFolder::Profile: return folder(g_get_home_dir());
    // GLib would fall back to the cache folder; a runtime folder that is not there is none.
    case KnownFolder::Runtime: return folder(g_getenv("XDG_RUNTIME_DIR"));
    case KnownFolder::Music: return user_folder(G_USER_DIRECTORY_MUSIC);
    case KnownFolder::Documents: return user_folder(G_USER_DIRECTORY_DOCUMENTS);
    case KnownFolder::Downloads: return user_folder(G_USER_DIRECTORY_DOWNLOAD);
    case KnownFolder::Pictures: return user_folder(G_USER_DIRECTORY_PICTURES);
    case KnownFolder::Public: return user_folder(G_USER_DIRECTORY_PUBLIC_SHARE);
    case KnownFolder::Videos: return user_folder(G_USER_DIRECTORY_VIDEOS);
    case KnownFolder::Desktop: return user_folder(G_USER_DIRECTORY_DESKTOP);
    case KnownFolder::Templates: return user_folder(G_USER_DIRECTORY_TEMPLATES);
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> GtkHostPlatform::temp_dir() const {
  return folder(g_get_tmp_dir());
}

Result<std::filesystem::path> GtkHostPlatform::current_dir() const {
  return posix::current_dir();
}

std::optional<std::filesystem::path> GtkHostPlatform::executable_path() const {
  return posix::executable_path();
}

Result<> GtkHostPlatform::open_link(std::string_view link, std::optional<std::string_view> program) {
  return posix::open_link(link, program);
}

namespace {

// GDK measures displays in its own scaled units; a display's scale makes them device pixels.
Monitor describe(GdkMonitor* monitor) {
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  return {.name = model ? std::optional<std::string>(model) : std::nullopt,
          .size = {static_cast<std::uint32_t>(area.width * scale),
                   static_cast<std::uint32_t>(area.height * scale)},
          .position = {area.x * scale, area.y * scale},
          .scale_factor = static_cast<double>(scale)};
}

}  // namespace

std::vector<Monitor> GtkHostPlatform::monitors() const {
  std::vector<Monitor> out;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return out;
  int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    if (GdkMonitor* monitor = gdk_display_get_monitor(display, i)) out.push_back(describe(monitor));
  }
  return out;
}

std::optional<Monitor> GtkHostPlatform::primary_monitor() const {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  if (GdkMonitor* primary = gdk_display_get_primary_monitor(display)) return describe(primary);
  // Some display servers name no primary display: the one at the screen origin is.
  for (auto& monitor : monitors()) {
    if (monitor.position.x <= 0 && monitor.position.y <= 0 &&
        std::int64_t{monitor.position.x} + monitor.size.width > 0 &&
        std::int64_t{monitor.position.y} + monitor.size.height > 0) {
      return monitor;
    }
  }
  return std::nullopt;
}

PhysicalPoint GtkHostPlatform::cursor_position() const {
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return {};
  double x = 0;
  double y = 0;
  gdk_device_get_position_double(pointer, nullptr, &x, &y);
  GdkMonitor* under = gdk_display_get_monitor_at_point(display, static_cast<int>(x), static_cast<int>(y));
  double scale = under ? gdk_monitor_get_scale_factor(under) : 1;
  return {x * scale, y * scale};
}

Result<std::unique_ptr<NativeMenu>> GtkHostPlatform::create_menu() { return std::make_unique<GtkHostMenu>(); }

Result<std::unique_ptr<NativeMenuItem>> GtkHostPlatform::create_menu_item(const MenuItemSetup& setup, Task on_chosen) {
  return std::make_unique<GtkHostMenuItem>(setup, std::move(on_chosen));
}

}  // namespace valdrun::platform::gtk

namespace valdrun::platform {
std::unique_ptr<Platform> create_platform() {
  posix::return_large_buffers();
  return std::make_unique<gtk::GtkHostPlatform>();
}
}  // namespace valdrun::platform
