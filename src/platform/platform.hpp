// The platform seam: everything the portable core asks of the windowing layer, the web
// view runtime and the operating system. Backends (headless, gtk, win32) implement it; the
// core includes nothing else that is platform specific.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/bytes.hpp"

namespace valdrun::config {
struct WindowConfig;
struct Icon;
}  // namespace valdrun::config

namespace valdrun::platform {

// Failures the platform reports are plain texts, appended to the caller's own wording.
template <typename T = void>
using Result = std::expected<T, std::string>;

// --- Event loop ------------------------------------------------------------------------

using Task = std::function<void()>;

class EventLoop {
 public:
  virtual ~EventLoop() = default;

  // Runs on the calling (main) thread until quit() is called. on_ready runs once, on the
  // loop, when the loop is ready for windows.
  virtual void run(Task on_ready) = 0;
  // Ends run() once the current task returns. Only called on the loop thread.
  virtual void quit() = 0;
  // Queues a task for the loop thread. Safe from any thread; tasks run in posting order.
  virtual void post(Task task) = 0;
  virtual bool on_loop_thread() const = 0;
};

// --- Native menus --------------------------------------------------------------------------
// The core keeps the menu model (ids, kinds, which object sits where); a backend mirrors it
// in native menus and reports the user's choices. Every call here is made on the loop thread.

// A key combination that chooses an item. `code` names the key as the W3C UI Events "code"
// list does ("KeyQ", "Digit1", "F5", "ArrowLeft", "Enter", "Numpad0", "Minus"); `label` is
// the combination as Windows shows it after an item's text ("Ctrl+Shift+Q").
struct MenuAccelerator {
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool super = false;  // the Windows key
  std::string code;
  std::string label;
  bool operator==(const MenuAccelerator&) const = default;
};

// An item's picture: RGBA pixels whose count was checked against the size, or the name of a
// system icon (no pixels then; a backend shows a fitting themed icon or none).
struct MenuIcon {
  Bytes rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string system_name;
  bool operator==(const MenuIcon&) const = default;
};

// What a standard item does. The backend performs it after reporting the choice, except
// Quit, which the core performs by closing every window; HideOthers, ShowAll and Services
// may do nothing where the system has no such thing.
enum class StandardAction {
  Separator,
  Copy,
  Cut,
  Paste,
  SelectAll,
  Undo,
  Redo,
  Minimize,
  Maximize,    // toggles
  Fullscreen,  // toggles
  Hide,
  HideOthers,
  ShowAll,
  CloseWindow,  // asks to close, as the user's close does: the core's observer may refuse
  Quit,
  About,
  Services,
};

// What an About item shows; every field optional.
struct AboutInfo {
  std::optional<std::string> name, version, short_version, comments, copyright, license, website,
      website_label, credits;
  std::vector<std::string> authors;
  std::optional<MenuIcon> icon;
};

struct MenuItemSetup {
  enum class Kind { Plain, Check, Icon, Submenu, Standard } kind = Kind::Plain;
  // An "&" marks the next character as the mnemonic; "&&" is a literal "&".
  std::string text;
  bool enabled = true;
  bool checked = false;                         // Check
  std::optional<MenuAccelerator> accelerator;  // Plain, Check, Icon
  std::optional<MenuIcon> icon;                 // Icon
  StandardAction action = StandardAction::Separator;  // Standard
  AboutInfo about;                                    // Standard About
};

class NativeMenu;

class NativeMenuItem {
 public:
  virtual ~NativeMenuItem() = default;
  virtual void set_text(std::string_view text) = 0;
  virtual void set_enabled(bool enabled) = 0;
  virtual void set_checked(bool checked) = 0;
  virtual void set_accelerator(const std::optional<MenuAccelerator>& accelerator) = 0;
  virtual void set_icon(const std::optional<MenuIcon>& icon) = 0;
  // The list a Submenu item opens, owned by the item; null for the other kinds.
  virtual NativeMenu* submenu() = 0;
};

// A menu bar, a context menu, or the list of a submenu. It does not own its items: the core
// removes an item before destroying it.
class NativeMenu {
 public:
  virtual ~NativeMenu() = default;
  // Positions past the end append.
  virtual void insert(NativeMenuItem& item, std::size_t position) = 0;
  virtual void remove(NativeMenuItem& item) = 0;
};

// --- Windows -----------------------------------------------------------------------------

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

// A point that need not fall on a whole pixel (the mouse cursor).
struct PhysicalPoint {
  double x = 0;
  double y = 0;
  bool operator==(const PhysicalPoint&) const = default;
};

// One display: its full rectangle in screen coordinates (physical pixels, origin at the
// primary display's top-left corner) and its scale factor (DPI / 96).
struct Monitor {
  std::optional<std::string> name;  // none when the system gives the display none
  PhysicalSize size;
  PhysicalPosition position;
  double scale_factor = 1.0;
  bool operator==(const Monitor&) const = default;
};

enum class Theme { Light, Dark };

// Files dragged over a window; positions are physical pixels relative to the client area.
struct DragEvent {
  enum class Phase { Enter, Over, Drop, Leave } phase = Phase::Enter;
  std::vector<std::filesystem::path> paths;  // Enter and Drop only
  double x = 0;
  double y = 0;
};

// What a window reports. Runs on the loop thread. Every method has a harmless default so a
// backend may report only what it observes.
class WindowObserver {
 public:
  virtual ~WindowObserver() = default;
  // The user or the system asks to close. Returning false keeps the window open.
  virtual bool close_requested() { return true; }
  // The native window is gone; the Window object must not be used any more.
  virtual void destroyed() {}
  virtual void resized(PhysicalSize) {}
  virtual void moved(PhysicalPosition) {}
  virtual void focus_changed(bool /*focused*/) {}
  virtual void scale_changed(double /*scale*/, PhysicalSize) {}
  virtual void theme_changed(Theme) {}
  virtual void files_dragged(const DragEvent&) {}
};

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual std::string title() const = 0;
  virtual double scale_factor() const = 0;
  virtual PhysicalSize inner_size() const = 0;
  // Screen coordinates of the client area's and of the frame's top-left corner; the size
  // of the whole window, frame included.
  virtual PhysicalPosition inner_position() const = 0;
  virtual PhysicalPosition outer_position() const = 0;
  virtual PhysicalSize outer_size() const = 0;
  virtual bool is_fullscreen() const = 0;
  virtual bool is_minimized() const = 0;
  virtual bool is_maximized() const = 0;
  virtual bool is_focused() const = 0;
  virtual bool is_decorated() const = 0;
  virtual bool is_resizable() const = 0;
  // Whether the frame's maximize, minimize and close controls are enabled.
  virtual bool is_maximizable() const = 0;
  virtual bool is_minimizable() const = 0;
  virtual bool is_closable() const = 0;
  virtual bool is_visible() const = 0;
  // Whether the window accepts user input.
  virtual bool is_enabled() const = 0;
  virtual Theme theme() const = 0;
  virtual void maximize() = 0;
  virtual void unmaximize() = 0;
  // Closes as a program would (no close request); destroyed() follows.
  virtual void close() = 0;
  // The core's observer; set once, right after creation. Not owned.
  virtual void set_observer(WindowObserver* observer) = 0;

  // Shows the menu as the window's menu bar, outside the client area; null removes it. Not
  // owned: the core detaches a menu before destroying it.
  virtual void set_menu_bar(NativeMenu* menu) = 0;
  // Shows the menu as a context menu at a point of the client area (physical pixels), or at
  // the mouse cursor. The core keeps the menu alive until it pops up another one here. A
  // backend may return before or after the menu closes.
  virtual void popup_menu(NativeMenu& menu, std::optional<PhysicalPosition> at) = 0;
};

// --- Web view ----------------------------------------------------------------------------

// Header names compare case-insensitively; order and duplicates are kept as received.
class Headers {
 public:
  void add(std::string name, std::string value) {
    entries_.emplace_back(std::move(name), std::move(value));
  }
  void reserve(std::size_t count) { entries_.reserve(count); }
  // The first value of a header, if present.
  std::optional<std::string_view> get(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

struct SchemeRequest {
  std::string method;
  std::string path;  // as sent, still percent-encoded, with its leading "/"
  Headers headers;   // including the Origin that the engine set
  Bytes body;
};

struct SchemeResponse {
  int status = 200;
  Headers headers;
  Bytes body;
};

// Answers one custom-scheme request. May be called later and from any thread; the backend
// takes the answer to the thread its engine needs. Called at most once. One dropped uncalled
// leaves its request unanswered: the page sees no answer until its document goes.
using SchemeResponder = std::function<void(SchemeResponse)>;

// How many unanswered requests a web view keeps open: past it the oldest is ended first,
// so a page that floods the host with calls it will not answer (a wrong invoke key) holds
// a bounded amount of the engine's memory, however long its document lives.
inline constexpr std::size_t kUnansweredRequestsKept = 256;
using SchemeHandler = std::function<void(SchemeRequest, SchemeResponder)>;

// One string from the page's message channel and the URL (or just the origin) of the
// document that sent it: the sending document's own, never its frame's next address while
// a navigation is under way.
using MessageHandler = std::function<void(std::string message, std::string source_url)>;

struct WebViewSettings {
  std::string label;
  std::optional<std::filesystem::path> data_folder;  // none: the engine's own default
  std::string browser_args;
  bool autoplay_without_gesture = true;
  bool devtools = false;
  bool zoom_hotkeys = false;
  bool default_context_menu = true;
  bool status_bar = false;
  bool take_over_file_drops = true;
  std::vector<std::string> document_scripts;  // run in this order before page scripts
  // Custom schemes by name ("ipc", "host"). How the page reaches them is the backend's
  // business; see Platform::scheme_url.
  std::vector<std::pair<std::string, SchemeHandler>> schemes;
  MessageHandler on_message;
  // The web view committed a new document (a navigation or a reload): whatever the old
  // document set up in the page is gone. Loop thread; after the commit, before the new
  // document's scripts can call the host.
  std::function<void()> on_new_document;
  // Whether a page is the application's own (the access table's Local), by its URL: such a
  // page may ask the user for the microphone and the clipboard. None: no page is.
  std::function<bool(std::string_view page_url)> is_local_page;
  bool mock_capture_devices = false;  // the engine's stand-in devices (test build)
  // A main-frame load whose server has sent nothing for this long has failed as one that
  // timed out, where the backend shows its own page for loads that fail.
  std::chrono::milliseconds silence_limit{std::chrono::seconds(30)};
  std::string url;  // first navigation
};

class WebView {
 public:
  virtual ~WebView() = default;
  virtual const std::string& label() const = 0;
  // Runs a script in the current document without waiting for its result. Loop thread only.
  virtual Result<> evaluate_script(std::string_view script) = 0;
  virtual Result<> navigate(std::string_view url) = 0;
};

// --- Files other processes share ---------------------------------------------------------

// A lock on a file that other processes honour, held until the object goes. The system
// drops it when the process ends, however it ends, so a crash never leaves it behind.
class FileLock {
 public:
  virtual ~FileLock() = default;
};

// Takes the lock on a file (made empty, readable by its owner only, if it is missing),
// waiting while another process holds it.
using FileLocker = std::function<Result<std::unique_ptr<FileLock>>(const std::filesystem::path& file)>;

// The profile folder kept for this program, for as long as the object lives.
class ProfileClaim {
 public:
  virtual ~ProfileClaim() = default;
};

// --- The platform ------------------------------------------------------------------------

// The per-user folders, by the Windows names; on Linux each is its XDG equivalent. A folder
// the system does not have, or that the user has not set up, is none.
enum class KnownFolder {
  Music,           // XDG music folder
  LocalAppData,    // XDG data home
  RoamingAppData,  // XDG config home
  Documents,
  Downloads,
  Pictures,
  Public,  // XDG public-share folder
  Videos,
  Desktop,
  Profile,  // the home folder
  Templates,
  Cache,    // XDG cache home; none on Windows
  Runtime,  // XDG_RUNTIME_DIR; none on Windows
};

// How the host writes file-system paths: Windows (drive, UNC and verbatim prefixes, "\"
// and "/" both separate) or POSIX ("/" only).
enum class PathFlavour { Windows, Posix };

class Thread {
 public:
  virtual ~Thread() = default;
  virtual void join() = 0;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // The operating-system name the page scripts see ("windows", "linux", ...).
  virtual std::string_view os_name() const = 0;
  // The origin under which the page reaches a custom scheme: "http://ipc.localhost" on
  // Windows, "ipc://localhost" elsewhere.
  virtual std::string scheme_origin(std::string_view scheme) const = 0;

  virtual Result<std::unique_ptr<EventLoop>> create_event_loop() = 0;
  virtual Result<std::unique_ptr<Window>> create_window(const config::WindowConfig& config,
                                                        const config::Icon& icon) = 0;
  virtual Result<std::unique_ptr<WebView>> create_webview(Window& window,
                                                          WebViewSettings settings) = 0;

  // A thread with the given stack size (std::thread cannot set one).
  virtual Result<std::unique_ptr<Thread>> start_thread(std::string name, std::size_t stack_bytes,
                                                       Task body) = 0;
  virtual Result<> secure_random(std::span<std::uint8_t> out) = 0;
  virtual PathFlavour path_flavour() const = 0;
  // Asked anew on every call: a folder the user moves is reported at its new place.
  virtual std::optional<std::filesystem::path> known_folder(KnownFolder folder) const = 0;
  virtual std::optional<std::filesystem::path> temp_dir() const = 0;
  virtual std::optional<std::filesystem::path> executable_path() const = 0;
  // The process's current directory, or the system's text for why it cannot be read.
  virtual Result<std::filesystem::path> current_dir() const = 0;
  // Opens a link with the system's default handler, or with the named program.
  virtual Result<> open_link(std::string_view link, std::optional<std::string_view> program) = 0;

  // Claims the profile folder before any engine opens it. Null when another program already
  // runs on it and has been asked to bring its window to the front: this one ends then,
  // successfully, without a window. By default every program may run on a profile (an engine
  // that shares its folder between processes safely) and nothing is held.
  virtual Result<std::unique_ptr<ProfileClaim>> claim_profile(const std::filesystem::path& folder);

  // The displays, in the order the system enumerates them, and the primary one (none when
  // the system names none). Loop thread only.
  virtual std::vector<Monitor> monitors() const = 0;
  virtual std::optional<Monitor> primary_monitor() const = 0;
  // The mouse cursor in screen coordinates. Loop thread only.
  virtual PhysicalPoint cursor_position() const = 0;

  // Native menus and items. on_chosen runs on the loop each time the user chooses the item
  // (a check item has already changed its mark); a standard item then performs its action.
  virtual Result<std::unique_ptr<NativeMenu>> create_menu() = 0;
  virtual Result<std::unique_ptr<NativeMenuItem>> create_menu_item(const MenuItemSetup& setup,
                                                                   Task on_chosen) = 0;
};

// The backend the executable was linked with.
std::unique_ptr<Platform> create_platform();

}  // namespace valdrun::platform
