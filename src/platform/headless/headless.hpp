// A deterministic, in-process platform for tests: no display, no engine. It runs the loop
// on the calling thread, simulates the windows and web views the core creates, records
// what the core asks of them, and lets a test play the page and the user.
#pragma once

#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "platform/native_menu_list.hpp"
#include "platform/platform.hpp"

namespace valdrun::platform::headless {

using Monitor = platform::Monitor;

struct Options {
  std::string os_name = "linux";
  double scale_factor = 1.0;
  std::vector<Monitor> monitors{{"HEADLESS-1", {1920, 1080}, {0, 0}, 1.0}};
  double cursor_x = 0;
  double cursor_y = 0;
  std::map<KnownFolder, std::filesystem::path> folders{
      {KnownFolder::LocalAppData, "/home/player/.local/share"},
      {KnownFolder::RoamingAppData, "/home/player/.config"},
      {KnownFolder::Profile, "/home/player"},
  };
  std::optional<std::filesystem::path> temp_dir = "/tmp";
  std::optional<std::filesystem::path> executable = "/opt/valdrun/valdrun";
  // Paths are text here, so either flavour works on any host: a Windows test gives
  // "C:\\..." folders.
  PathFlavour path_flavour = PathFlavour::Posix;
  Result<std::filesystem::path> current_dir = std::filesystem::path("/home/player");
  // Failure injection: when set, the operation fails with this text.
  std::optional<std::string> fail_event_loop;
  std::optional<std::string> fail_window;
  std::optional<std::string> fail_webview;
  std::optional<std::string> fail_thread;
  std::optional<std::string> fail_random;
  std::optional<std::string> fail_open_link;
};

class HeadlessPlatform;
class HeadlessMenuItem;

// A native menu: its items, in order.
class HeadlessMenu final : public NativeMenuList<HeadlessMenuItem> {
 public:
  // The first item whose text, without its "&" marks, is this; null when none.
  HeadlessMenuItem* find(std::string_view text) const;
};

// A native item: what it shows, as the core last set it.
class HeadlessMenuItem final : public NativeMenuItemBase {
 public:
  HeadlessMenuItem(MenuItemSetup setup, Task on_chosen);

  NativeMenu* submenu() override { return list(); }
  HeadlessMenu* list() { return submenu_ ? &*submenu_ : nullptr; }

 private:
  friend class HeadlessWindow;
  std::optional<HeadlessMenu> submenu_;
};

class HeadlessWindow final : public Window {
 public:
  HeadlessWindow(HeadlessPlatform& platform, const config::WindowConfig& config);
  ~HeadlessWindow() override;

  const std::string& label() const override { return label_; }
  std::string title() const override { return title_; }
  double scale_factor() const override;
  PhysicalSize inner_size() const override;
  // No frame: the client area is the whole window.
  PhysicalPosition inner_position() const override { return position_; }
  PhysicalPosition outer_position() const override { return position_; }
  PhysicalSize outer_size() const override { return inner_size(); }
  bool is_fullscreen() const override { return fullscreen_; }
  bool is_minimized() const override { return minimized_; }
  bool is_maximized() const override { return maximized_; }
  bool is_focused() const override { return focused_; }
  bool is_decorated() const override { return decorated_; }
  bool is_resizable() const override { return resizable_; }
  bool is_maximizable() const override { return maximizable_; }
  bool is_minimizable() const override { return minimizable_; }
  bool is_closable() const override { return closable_; }
  bool is_visible() const override { return visible_; }
  bool is_enabled() const override { return true; }
  Theme theme() const override { return theme_; }
  void maximize() override { maximized_ = true; }
  void unmaximize() override { maximized_ = false; }
  void close() override;
  void set_observer(WindowObserver* observer) override { observer_ = observer; }
  void set_menu_bar(NativeMenu* menu) override { menu_bar_ = static_cast<HeadlessMenu*>(menu); }
  void popup_menu(NativeMenu& menu, std::optional<PhysicalPosition> at) override {
    popup_ = Popup{static_cast<HeadlessMenu*>(&menu), at};
  }

  bool destroyed() const { return destroyed_; }
  bool is_hidden() const { return !visible_; }
  // Test side, on the loop thread (or with no loop running).
  void set_resizable(bool resizable) { resizable_ = resizable; }
  HeadlessMenu* menu_bar() const { return menu_bar_; }
  // The last context menu popped up here, and where: none for the cursor.
  struct Popup {
    HeadlessMenu* menu = nullptr;
    std::optional<PhysicalPosition> at;
  };
  const std::optional<Popup>& last_popup() const { return popup_; }
  // The user chooses an item shown in this window, as a click or its accelerator would: a
  // disabled item does nothing, a check item changes its mark, the core hears of the choice,
  // and a standard item acts on this window.
  void choose(HeadlessMenuItem& item);
  // The editing and application actions of the standard items chosen here, in order.
  const std::vector<StandardAction>& performed() const { return performed_; }

 private:
  friend class HeadlessPlatform;
  void user_close();
  void destroy();
  HeadlessPlatform& platform_;
  std::string label_;
  std::string title_;
  double width_;
  double height_;
  PhysicalPosition position_;
  bool fullscreen_;
  bool maximized_;
  bool focused_;
  bool decorated_;
  bool resizable_;
  bool maximizable_;
  bool minimizable_;
  bool closable_;
  bool visible_;
  Theme theme_;
  WindowObserver* observer_ = nullptr;
  bool destroyed_ = false;
  HeadlessMenu* menu_bar_ = nullptr;
  std::optional<Popup> popup_;
  bool minimized_ = false;
  std::vector<StandardAction> performed_;
};

class HeadlessWebView final : public WebView {
 public:
  HeadlessWebView(HeadlessPlatform& platform, WebViewSettings settings);
  ~HeadlessWebView() override;

  const std::string& label() const override { return settings_.label; }
  Result<> evaluate_script(std::string_view script) override;
  Result<> navigate(std::string_view url) override;

  // --- Test side; callable from any thread ---
  const WebViewSettings& settings() const { return settings_; }
  std::string url() const;
  // Hands a request to the custom-scheme handler on the loop; fulfilled when answered.
  std::future<SchemeResponse> request(std::string scheme, SchemeRequest request);
  // Hands a message to the message handler on the loop, as sent by source_url.
  void message(std::string text, std::string source_url);
  // Every script evaluated so far, in order.
  std::vector<std::string> scripts() const;
  // Waits until at least count scripts were evaluated; false on timeout.
  bool wait_for_scripts(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  // Makes later evaluations fail with this text (none: succeed again).
  void fail_evaluations(std::optional<std::string> error);

 private:
  HeadlessPlatform& platform_;
  WebViewSettings settings_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> scripts_;
  std::string url_;
  std::optional<std::string> fail_evaluate_;
};

class HeadlessPlatform final : public Platform {
 public:
  explicit HeadlessPlatform(Options options = {});
  ~HeadlessPlatform() override;

  std::string_view os_name() const override { return options_.os_name; }
  std::string scheme_origin(std::string_view scheme) const override;
  Result<std::unique_ptr<EventLoop>> create_event_loop() override;
  Result<std::unique_ptr<Window>> create_window(const config::WindowConfig& config,
                                                const config::Icon& icon) override;
  Result<std::unique_ptr<WebView>> create_webview(Window& window, WebViewSettings settings) override;
  Result<std::unique_ptr<Thread>> start_thread(std::string name, std::size_t stack_bytes,
                                               Task body) override;
  Result<> secure_random(std::span<std::uint8_t> out) override;
  std::optional<std::filesystem::path> known_folder(KnownFolder folder) const override;
  std::optional<std::filesystem::path> temp_dir() const override { return options_.temp_dir; }
  std::optional<std::filesystem::path> executable_path() const override { return options_.executable; }
  PathFlavour path_flavour() const override { return options_.path_flavour; }
  Result<std::filesystem::path> current_dir() const override { return options_.current_dir; }
  Result<> open_link(std::string_view link, std::optional<std::string_view> program) override;
  std::vector<Monitor> monitors() const override { return options_.monitors; }
  // The display that holds the screen origin.
  std::optional<Monitor> primary_monitor() const override;
  PhysicalPoint cursor_position() const override { return {options_.cursor_x, options_.cursor_y}; }
  Result<std::unique_ptr<NativeMenu>> create_menu() override { return std::make_unique<HeadlessMenu>(); }
  Result<std::unique_ptr<NativeMenuItem>> create_menu_item(const MenuItemSetup& setup, Task on_chosen) override {
    return std::make_unique<HeadlessMenuItem>(setup, std::move(on_chosen));
  }

  // --- Test side ---
  const Options& options() const { return options_; }
  // Waits until the core created the web view with this label; null on timeout.
  HeadlessWebView* wait_for_webview(std::string_view label,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(5));
  HeadlessWindow* window(std::string_view label);
  // The user asks to close the window with this label (a no-op if it is gone).
  void request_close(std::string label);
  // The system reports a change of the window with this label, as its observer hears it on
  // the loop. From any thread; a no-op if the window is gone.
  void resize_window(std::string label, PhysicalSize size);
  void move_window(std::string label, PhysicalPosition position);
  void focus_window(std::string label, bool focused);
  void rescale_window(std::string label, double scale, PhysicalSize size);
  void change_theme(std::string label, Theme theme);
  void drag_files(std::string label, DragEvent event);
  const config::Icon* last_window_icon() const { return last_icon_; }
  // Links handed to open_link, with the program when one was named.
  std::vector<std::pair<std::string, std::string>> opened_links() const;
  // Stack size of the last thread started through start_thread.
  std::size_t last_thread_stack() const { return last_stack_; }

  // Queues a task on the running loop (test side helper).
  void post(Task task);
  // Turns the loop on the calling thread in place of run(), for a host its caller drives:
  // first (when given), then every task queued, until none is left or the loop quit. The
  // calling thread is the loop's thread from then on.
  void drain(Task first = {});

 private:
  friend class HeadlessWindow;
  friend class HeadlessWebView;
  class Loop;

  // Hands the observer of a live window to report on the loop.
  void report(std::string label, std::function<void(WindowObserver&)> what);

  Options options_;
  Loop* loop_ = nullptr;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, HeadlessWebView*, std::less<>> webviews_;
  std::map<std::string, HeadlessWindow*, std::less<>> windows_;
  std::vector<std::pair<std::string, std::string>> links_;
  const config::Icon* last_icon_ = nullptr;
  std::size_t last_stack_ = 0;
};

}  // namespace valdrun::platform::headless
