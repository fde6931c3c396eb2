/*
 * Simulates an event loop, windows, menus and web views in memory, so that the core runs without a
 * display while a test plays the user and the page. Windows and web views enter themselves in the
 * platform's maps when built and leave them when destroyed, and the lookups and waits read those
 * maps under the platform's mutex. Test calls such as a resize, a page message or a close request
 * become tasks that the platform posts to its current loop, which runs them one at a time. A task
 * posted while there is no loop is dropped, so the loop has to be created first.
 */
#include "platform/headless/headless.hpp"

#include <algorithm>
#include <optional>

#include "config/context.hpp"
// Threads and randomness are the real system's, on whichever system the tests run.
#ifdef _WIN32
#include "platform/win32/os.hpp"
namespace system_services = valdrun::platform::win32;
#else
#include "platform/posix/posix.hpp"
namespace system_services = valdrun::platform::posix;
#endif

namespace valdrun::platform::headless {

// The loop runs tasks in posting order on the thread that called run().
class HeadlessPlatform::Loop final : public EventLoop {
 public:
  explicit Loop(HeadlessPlatform& platform) : platform_(platform) {}
  ~Loop() override {
    std::lock_guard lock(platform_.mutex_);
    // A later loop may have taken this one's place, and must stay the target of posts.
    if (platform_.loop_ == this) platform_.loop_ = nullptr;
  }

  void run(Task on_ready) override {
    {
      std::lock_guard lock(mutex_);
      thread_ = std::this_thread::get_id();
      // Goes to the front, so that on_ready runs before tasks posted ahead of run().
      tasks_.push_front(std::move(on_ready));
    }
    while (true) {
      Task task;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return quit_ || !tasks_.empty(); });
        // Quitting wins over queued work: if the first of three tasks calls quit(), the other two
        // are dropped unrun.
        if (quit_) break;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      // Runs with the mutex released, since a task may call post(), quit() or on_loop_thread(),
      // which lock it.
      task();
    }
    // Outlives the lock below, so the dropped tasks' captures are destroyed with the mutex free
    // and may call back into the loop.
    std::deque<Task> dropped;
    {
      std::lock_guard lock(mutex_);
      dropped.swap(tasks_);
      thread_ = {};
    }
  }

  // Unlike run(), never waits for work: it returns once the queue is empty. Tasks that a running
  // task posts are still run in the same call.
  void drain(Task first) {
    {
      std::lock_guard lock(mutex_);
      thread_ = std::this_thread::get_id();
      if (first) tasks_.push_front(std::move(first));
    }
    while (true) {
      Task task;
      {
        std::lock_guard lock(mutex_);
        if (quit_ || tasks_.empty()) break;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
    // Made only when there is something to drop: even an empty deque allocates, and a fuzz
    // input drains the loop once per call. Declared before the lock, so that what it holds
    // goes once the lock is let go.
    std::optional<std::deque<Task>> dropped;
    std::lock_guard lock(mutex_);
    // Without a quit the thread id stays set, so on_loop_thread() still answers true on this
    // thread between two drains.
    if (quit_) {
      dropped.emplace().swap(tasks_);
      thread_ = {};
    }
  }

  void quit() override {
    std::lock_guard lock(mutex_);
    // Nothing sets this back: a run() after quit() drops even its on_ready.
    quit_ = true;
    wake_.notify_all();
  }

  void post(Task task) override {
    std::lock_guard lock(mutex_);
    if (quit_) return;
    tasks_.push_back(std::move(task));
    wake_.notify_all();
  }

  // Callable from any thread. Before the first run() or drain(), and after a quit loop has wound
  // down, the stored id is the default one, which matches no running thread.
  bool on_loop_thread() const override {
    std::lock_guard lock(mutex_);
    return thread_ == std::this_thread::get_id();
  }

 private:
  HeadlessPlatform& platform_;
  // Guards tasks_, thread_ and quit_. It may be taken while the platform's mutex is held, so don't
  // take the platform's mutex while holding this one.
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> tasks_;
  std::thread::id thread_;
  bool quit_ = false;
};

// --- Window ------------------------------------------------------------------------------

HeadlessWindow::HeadlessWindow(HeadlessPlatform& platform, const config::WindowConfig& config)
    : platform_(platform),
      label_(config.label),
      title_(config.title),
      width_(config.width),
      height_(config.height),
      position_{static_cast<std::int32_t>(config.x.value_or(0) * platform.options_.scale_factor),
                static_cast<std::int32_t>(config.y.value_or(0) * platform.options_.scale_factor)},
      fullscreen_(config.fullscreen),
      maximized_(config.maximized),
      focused_(config.focus && config.visible),
      decorated_(config.decorations),
      resizable_(config.resizable),
      maximizable_(config.maximizable),
      minimizable_(config.minimizable),
      closable_(config.closable),
      visible_(config.visible),
      theme_(config.theme == "dark" ? Theme::Dark : Theme::Light) {
  // Comes after the fields are set: another thread can find the window as soon as the lock is
  // released.
  std::lock_guard lock(platform_.mutex_);
  platform_.windows_[label_] = this;
  platform_.changed_.notify_all();
}

HeadlessWindow::~HeadlessWindow() {
  std::lock_guard lock(platform_.mutex_);
  platform_.windows_.erase(label_);
}

double HeadlessWindow::scale_factor() const { return platform_.options_.scale_factor; }

// Scales the configured size and cuts off the fraction: a width of 333 at scale 1.5 is 499.5,
// reported as 499.
PhysicalSize HeadlessWindow::inner_size() const {
  double scale = scale_factor();
  return {static_cast<std::uint32_t>(width_ * scale), static_cast<std::uint32_t>(height_ * scale)};
}

// The core's own close: the observer is not asked, only told that the window is gone.
void HeadlessWindow::close() { destroy(); }

void HeadlessWindow::destroy() {
  if (destroyed_) return;
  // Set before the observer is called, so that a close() from within destroyed() returns at once
  // and the end is reported a single time. The object stays in the platform's map until its
  // destructor runs.
  destroyed_ = true;
  if (observer_) observer_->destroyed();
}

// The user's close: an observer that returns false from close_requested() keeps the window open.
// Without an observer it closes.
void HeadlessWindow::user_close() {
  if (destroyed_) return;
  if (!observer_ || observer_->close_requested()) destroy();
}

// --- Menus -------------------------------------------------------------------------------

HeadlessMenuItem* HeadlessMenu::find(std::string_view text) const {
  for (auto* item : items()) {
    std::string shown = item->setup().text;
    std::erase(shown, '&');
    if (shown == text) return item;
  }
  return nullptr;
}

HeadlessMenuItem::HeadlessMenuItem(MenuItemSetup setup, Task on_chosen)
    : NativeMenuItemBase(std::move(setup), std::move(on_chosen)) {
  // Reads the member setup_, because the parameter has been moved from. Other kinds keep submenu_
  // empty, which makes list() and submenu() return null.
  if (setup_.kind == MenuItemSetup::Kind::Submenu) submenu_.emplace();
}

void HeadlessWindow::choose(HeadlessMenuItem& item) {
  const auto& setup = item.setup();
  if (!setup.enabled || setup.kind == MenuItemSetup::Kind::Submenu || item.is_separator()) return;
  // The mark changes before the choice is reported below.
  if (setup.kind == MenuItemSetup::Kind::Check) item.set_checked(!setup.checked);
  auto choice = item.choice();
  if (choice.report) choice.report();
  // An item without a standard action ends here, with the report as its whole effect.
  if (!choice.action) return;
  switch (*choice.action) {
    case StandardAction::Minimize: minimized_ = true; break;
    case StandardAction::Maximize: maximized_ = !maximized_; break;
    case StandardAction::Fullscreen: fullscreen_ = !fullscreen_; break;
    case StandardAction::Hide: visible_ = false; break;
    // Takes the user's path, so the observer can still refuse.
    case StandardAction::CloseWindow: user_close(); break;
    default: performed_.push_back(*choice.action); break;
  }
}

// --- Web view ----------------------------------------------------------------------------

HeadlessWebView::HeadlessWebView(HeadlessPlatform& platform, WebViewSettings settings)
    : platform_(platform), settings_(std::move(settings)), url_(settings_.url) {
  // Wakes wait_for_webview(), which may already be waiting for this label.
  std::lock_guard lock(platform_.mutex_);
  platform_.webviews_[settings_.label] = this;
  platform_.changed_.notify_all();
}

HeadlessWebView::~HeadlessWebView() {
  std::lock_guard lock(platform_.mutex_);
  platform_.webviews_.erase(settings_.label);
}

Result<> HeadlessWebView::evaluate_script(std::string_view script) {
  std::lock_guard lock(mutex_);
  // A failed evaluation is not recorded, so it doesn't count towards wait_for_scripts().
  if (fail_evaluate_) return std::unexpected(*fail_evaluate_);
  scripts_.emplace_back(script);
  changed_.notify_all();
  return {};
}

// url() gives the new address at once, while on_new_document waits for its turn on the loop.
Result<> HeadlessWebView::navigate(std::string_view url) {
  {
    std::lock_guard lock(mutex_);
    url_ = std::string(url);
  }
  // The new document commits on a later turn, as in an engine.
  platform_.post([this] {
    if (settings_.on_new_document) settings_.on_new_document();
  });
  return {};
}

std::string HeadlessWebView::url() const {
  std::lock_guard lock(mutex_);
  return url_;
}

std::future<SchemeResponse> HeadlessWebView::request(std::string scheme, SchemeRequest request) {
  // Shared between the task and the answer callback, so a handler can keep the callback and answer
  // after the task has ended. It may answer once: a second set_value throws. If the loop drops the
  // task, the promise dies unanswered and get() on the future throws broken_promise.
  auto answer = std::make_shared<std::promise<SchemeResponse>>();
  auto future = answer->get_future();
  platform_.post([this, scheme = std::move(scheme), request = std::move(request), answer]() mutable {
    for (auto& [name, handler] : settings_.schemes) {
      if (name != scheme) continue;
      handler(std::move(request), [answer](SchemeResponse response) { answer->set_value(std::move(response)); });
      return;
    }
    // Reached when no registered scheme has this name, so the caller gets an answer instead of
    // waiting forever.
    answer->set_value(SchemeResponse{.status = 404, .headers = {}, .body = to_bytes("no such scheme")});
  });
  return future;
}

void HeadlessWebView::message(std::string text, std::string source_url) {
  // The task holds a plain pointer to this web view, which must still exist when the loop gets to
  // it; the same goes for request() and navigate().
  platform_.post([this, text = std::move(text), source_url = std::move(source_url)]() mutable {
    if (settings_.on_message) settings_.on_message(std::move(text), std::move(source_url));
  });
}

std::vector<std::string> HeadlessWebView::scripts() const {
  std::lock_guard lock(mutex_);
  return scripts_;
}

bool HeadlessWebView::wait_for_scripts(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // Scripts evaluated before the call count too, so a wait for 2 returns at once when 2 are
  // already recorded.
  return changed_.wait_for(lock, timeout, [&] { return scripts_.size() >= count; });
}

void HeadlessWebView::fail_evaluations(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  fail_evaluate_ = std::move(error);
}

// --- Platform ----------------------------------------------------------------------------

HeadlessPlatform::HeadlessPlatform(Options options) : options_(std::move(options)) {}
HeadlessPlatform::~HeadlessPlatform() = default;

std::string HeadlessPlatform::scheme_origin(std::string_view scheme) const {
  if (options_.os_name == "windows") return "http://" + std::string(scheme) + ".localhost";
  return std::string(scheme) + "://localhost";
}

Result<std::unique_ptr<EventLoop>> HeadlessPlatform::create_event_loop() {
  if (options_.fail_event_loop) return std::unexpected(*options_.fail_event_loop);
  auto loop = std::make_unique<Loop>(*this);
  std::lock_guard lock(mutex_);
  // The newest loop receives the posts. The platform doesn't own it, and the loop's destructor
  // clears this pointer.
  loop_ = loop.get();
  return loop;
}

Result<std::unique_ptr<Window>> HeadlessPlatform::create_window(const config::WindowConfig& config,
                                                                const config::Icon& icon) {
  if (options_.fail_window) return std::unexpected(*options_.fail_window);
  // Keeps the address alone, so last_window_icon() is usable only as long as the caller's icon
  // lives.
  last_icon_ = &icon;
  return std::make_unique<HeadlessWindow>(*this, config);
}

Result<std::unique_ptr<WebView>> HeadlessPlatform::create_webview(Window&, WebViewSettings settings) {
  if (options_.fail_webview) return std::unexpected(*options_.fail_webview);
  return std::make_unique<HeadlessWebView>(*this, std::move(settings));
}

Result<std::unique_ptr<Thread>> HeadlessPlatform::start_thread(std::string name, std::size_t stack_bytes,
                                                               Task body) {
  if (options_.fail_thread) return std::unexpected(*options_.fail_thread);
  // Noted before the thread is started, so the size can be read even if the system then refuses.
  // An injected failure leaves the earlier value.
  last_stack_ = stack_bytes;
  return system_services::start_thread(std::move(name), stack_bytes, std::move(body));
}

Result<> HeadlessPlatform::secure_random(std::span<std::uint8_t> out) {
  if (options_.fail_random) return std::unexpected(*options_.fail_random);
  return system_services::secure_random(out);
}

// A folder absent from the options counts as unknown, which lets a test take one away.
std::optional<std::filesystem::path> HeadlessPlatform::known_folder(KnownFolder folder) const {
  auto found = options_.folders.find(folder);
  if (found == options_.folders.end()) return std::nullopt;
  return found->second;
}

// Opens nothing: the link is recorded for opened_links(), unless a failure is injected.
Result<> HeadlessPlatform::open_link(std::string_view link, std::optional<std::string_view> program) {
  if (options_.fail_open_link) return std::unexpected(*options_.fail_open_link);
  std::lock_guard lock(mutex_);
  links_.emplace_back(std::string(link), std::string(program.value_or("")));
  return {};
}

std::optional<Monitor> HeadlessPlatform::primary_monitor() const {
  for (const auto& monitor : options_.monitors) {
    // Summed in 64 bits, so that a far position plus a large size can't overflow. The right and
    // bottom edges are exclusive: a display at x -1920 that is 1920 wide ends at 0 and does not
    // hold the origin.
    auto right = std::int64_t{monitor.position.x} + monitor.size.width;
    auto bottom = std::int64_t{monitor.position.y} + monitor.size.height;
    if (monitor.position.x <= 0 && monitor.position.y <= 0 && right > 0 && bottom > 0) return monitor;
  }
  return std::nullopt;
}

HeadlessWebView* HeadlessPlatform::wait_for_webview(std::string_view label,
                                                    std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  HeadlessWebView* found = nullptr;
  // The wait releases the mutex, which the web view's constructor needs to register itself. Call
  // this from another thread than the one that creates the web view, or it just runs into the
  // timeout.
  changed_.wait_for(lock, timeout, [&] {
    auto it = webviews_.find(label);
    found = it == webviews_.end() ? nullptr : it->second;
    return found != nullptr;
  });
  return found;
}

// A closed window is still found until its object is destroyed, which is why report() also checks
// destroyed_.
HeadlessWindow* HeadlessPlatform::window(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::vector<std::pair<std::string, std::string>> HeadlessPlatform::opened_links() const {
  std::lock_guard lock(mutex_);
  return links_;
}

void HeadlessPlatform::request_close(std::string label) {
  post([this, label = std::move(label)] {
    // Looked up on the loop thread, where windows are created and destroyed.
    if (auto* target = window(label)) target->user_close();
  });
}

void HeadlessPlatform::report(std::string label, std::function<void(WindowObserver&)> what) {
  post([this, label = std::move(label), what = std::move(what)] {
    auto* target = window(label);
    if (target && !target->destroyed_ && target->observer_) what(*target->observer_);
  });
}

// Tells the observer and nothing more: inner_size() keeps its configured value. The move, focus,
// rescale and theme calls below likewise leave the window's own state as it was.
void HeadlessPlatform::resize_window(std::string label, PhysicalSize size) {
  report(std::move(label), [size](WindowObserver& observer) { observer.resized(size); });
}

void HeadlessPlatform::move_window(std::string label, PhysicalPosition position) {
  report(std::move(label), [position](WindowObserver& observer) { observer.moved(position); });
}

void HeadlessPlatform::focus_window(std::string label, bool focused) {
  report(std::move(label), [focused](WindowObserver& observer) { observer.focus_changed(focused); });
}

void HeadlessPlatform::rescale_window(std::string label, double scale, PhysicalSize size) {
  report(std::move(label), [scale, size](WindowObserver& observer) { observer.scale_changed(scale, size); });
}

void HeadlessPlatform::change_theme(std::string label, Theme theme) {
  report(std::move(label), [theme](WindowObserver& observer) { observer.theme_changed(theme); });
}

void HeadlessPlatform::drag_files(std::string label, DragEvent event) {
  report(std::move(label),
         [event = std::move(event)](WindowObserver& observer) { observer.files_dragged(event); });
}

void HeadlessPlatform::drain(Task first) {
  Loop* loop;
  {
    std::lock_guard lock(mutex_);
    // Only the pointer is read under the lock. Draining with it held would deadlock as soon as a
    // task called post(). Without a loop, first is dropped unrun.
    loop = loop_;
  }
  if (loop) loop->drain(std::move(first));
}

void HeadlessPlatform::post(Task task) {
  // Held across the loop's post(), because the loop's destructor takes the same mutex and so can't
  // finish in between.
  std::lock_guard lock(mutex_);
  if (loop_) loop_->post(std::move(task));
}

}  // namespace valdrun::platform::headless

namespace valdrun::platform {
std::unique_ptr<Platform> create_platform() { return std::make_unique<headless::HeadlessPlatform>(); }
}  // namespace valdrun::platform
