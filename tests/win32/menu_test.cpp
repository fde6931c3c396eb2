// Native menus through the seam, read back from the HMENUs Windows shows: texts with their
// accelerators, the menu bar outside the client area, choices by the menu bar's WM_COMMAND,
// by accelerator keys and from a context menu, and what standard items do to their window.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>

#include "platform/win32/menu.hpp"
#include "platform/win32/message_loop.hpp"
#include "platform/win32/win32_platform.hpp"
#include "platform/win32/window.hpp"
#include "services/accelerator.hpp"
#include "win32/main_window.hpp"

namespace valdrun::platform::win32 {
namespace {

// Refuses each close, so the window survives a chosen Close item and the counter shows that it was
// asked.
struct Observer final : WindowObserver {
  int close_requests = 0;
  std::vector<PhysicalSize> sizes;
  bool close_requested() override {
    ++close_requests;
    return false;
  }
  void resized(PhysicalSize size) override { sizes.push_back(size); }
};

// Goes through the same accelerator parser as services use, so tests can write shortcuts as text.
// A text that doesn't parse fails the test and leaves the item without a shortcut.
MenuItemSetup plain(std::string text, std::string_view accelerator = {}) {
  MenuItemSetup setup{.text = std::move(text)};
  if (!accelerator.empty()) {
    auto parsed = services::parse_accelerator(accelerator);
    EXPECT_TRUE(parsed) << parsed.error();
    if (parsed) setup.accelerator = *parsed;
  }
  return setup;
}

MenuItemSetup of_kind(MenuItemSetup::Kind kind, std::string text) {
  return {.kind = kind, .text = std::move(text)};
}

MenuItemSetup standard(StandardAction action, std::string text) {
  return {.kind = MenuItemSetup::Kind::Standard, .text = std::move(text), .action = action};
}

// Returns the text as Windows stores it, with the shortcut after a tab. A position without an
// entry gives an empty string, since the buffer starts zeroed.
std::wstring entry(HMENU menu, int position) {
  wchar_t text[256] = {};
  GetMenuStringW(menu, static_cast<UINT>(position), text, 256, MF_BYPOSITION);
  return text;
}

class Win32MenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto loop = platform_.create_event_loop();
    ASSERT_TRUE(loop) << loop.error();
    loop_ = std::move(*loop);
    auto window = Win32Window::create(main_window(), config::Icon{});
    ASSERT_TRUE(window) << window.error();
    window_ = std::move(*window);
    window_->set_observer(&observer_);
    hwnd_ = window_->hwnd();
  }

  void TearDown() override {
    // Members are destroyed in reverse order, so the items and menus go before the window. Taking
    // the bar off first keeps the window from holding a menu that no longer exists. The pointer is
    // null if SetUp failed early.
    if (window_) window_->set_menu_bar(nullptr);
    // The keyboard state belongs to the thread and outlives the test; held modifiers would
    // otherwise leak into the next one.
    BYTE none[256] = {};
    SetKeyboardState(none);
  }

  NativeMenu& menu() {
    auto made = platform_.create_menu();
    EXPECT_TRUE(made);
    // The vector holds pointers, so the returned reference stays good when the vector grows. It
    // ends when the entry is erased.
    menus_.push_back(std::move(*made));
    return *menus_.back();
  }

  // An item that records its choices by its text.
  NativeMenuItem& item(const MenuItemSetup& setup) {
    // The callback keeps a copy of the text the item was made with, so a later set_text does not
    // change what is recorded.
    auto made = platform_.create_menu_item(setup, [this, text = setup.text] { chosen_.push_back(text); });
    EXPECT_TRUE(made);
    items_.push_back(std::move(*made));
    return *items_.back();
  }

  // A menu bar with one submenu holding the given items; answers the submenu's HMENU.
  HMENU bar_with(std::initializer_list<MenuItemSetup> setups) {
    auto& bar = menu();
    auto& file = item(of_kind(MenuItemSetup::Kind::Submenu, "&File"));
    // Position 99 lies past the end, so items are appended in the order given. In a fresh test
    // items_[0] is the submenu and items_[1] is its first entry, which the tests rely on when they
    // index items_.
    for (const auto& setup : setups) file.submenu()->insert(item(setup), 99);
    bar.insert(file, 0);
    window_->set_menu_bar(&bar);
    return GetSubMenu(GetMenu(hwnd_), 0);
  }

  void choose(HMENU menu, int position) {
    // Posts what Windows sends for a menu choice: the item's identifier with a zero high word.
    // This skips the system's own check for greyed entries, so a disabled item has to be turned
    // down by the code under test.
    PostMessageW(hwnd_, WM_COMMAND, GetMenuItemID(menu, position), 0);
    pump();
  }

  static void pump() {
    MSG msg;
    // PeekMessageW returns at once when the queue is empty, so this drains what is pending and
    // does not block as GetMessageW would.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }

  Win32Platform platform_;
  std::unique_ptr<EventLoop> loop_;
  Observer observer_;
  std::unique_ptr<Win32Window> window_;
  HWND hwnd_ = nullptr;
  std::vector<std::unique_ptr<NativeMenu>> menus_;
  std::vector<std::unique_ptr<NativeMenuItem>> items_;
  std::vector<std::string> chosen_;
};

TEST_F(Win32MenuTest, TheBarShowsTextsAndAcceleratorsAboveTheClientArea) {
  const auto inner = window_->inner_size();
  const auto outer = window_->outer_size();
  auto check = of_kind(MenuItemSetup::Kind::Check, "&Wrap");
  check.checked = true;
  // The second shortcut is written in mixed case and odd order on purpose: the shown text must
  // have the fixed order Ctrl, Shift, Alt, Windows.
  HMENU file = bar_with({plain("&Open", "CmdOrCtrl+Shift+O"), check, standard(StandardAction::Separator, ""),
                         plain("All", "super + alt + SHIFT + ctrl + F5"), plain("Num", "Alt+num0")});
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(entry(GetMenu(hwnd_), 0), L"&File");
  EXPECT_EQ(entry(file, 0), L"&Open\tCtrl+Shift+O");
  EXPECT_EQ(entry(file, 1), L"&Wrap");
  EXPECT_TRUE(GetMenuState(file, 1, MF_BYPOSITION) & MF_CHECKED);
  EXPECT_TRUE(GetMenuState(file, 2, MF_BYPOSITION) & MF_SEPARATOR);
  EXPECT_EQ(entry(file, 3), L"All\tCtrl+Shift+Alt+Windows+F5");
  EXPECT_EQ(entry(file, 4), L"Num\tAlt+Num 0");

  // The window keeps its size; the client area gives the bar its height.
  EXPECT_EQ(window_->outer_size(), outer);
  EXPECT_EQ(window_->inner_size().width, inner.width);
  EXPECT_LT(window_->inner_size().height, inner.height);
  ASSERT_FALSE(observer_.sizes.empty());
  EXPECT_EQ(observer_.sizes.back(), window_->inner_size());

  // Changes reach the shown entries.
  auto& open = *items_[1];
  open.set_text("&Open\xE2\x80\xA6");
  open.set_accelerator(std::nullopt);
  open.set_enabled(false);
  EXPECT_EQ(entry(file, 0), L"&Open\u2026");
  EXPECT_TRUE(GetMenuState(file, 0, MF_BYPOSITION) & MF_GRAYED);
  items_[2]->set_checked(false);
  EXPECT_FALSE(GetMenuState(file, 1, MF_BYPOSITION) & MF_CHECKED);
  auto* list = items_[0]->submenu();
  list->insert(item(plain("&New", "Ctrl+N")), 0);
  EXPECT_EQ(entry(file, 0), L"&New\tCtrl+N");
  list->remove(open);
  // New made it six entries and removing Open leaves five: New, Wrap, the separator, All and Num.
  // Wrap therefore stays at position 1.
  EXPECT_EQ(GetMenuItemCount(file), 5);
  EXPECT_EQ(entry(file, 1), L"&Wrap");

  window_->set_menu_bar(nullptr);
  EXPECT_EQ(GetMenu(hwnd_), nullptr);
  EXPECT_EQ(window_->inner_size(), inner);
}

TEST_F(Win32MenuTest, ChoicesReachTheCoreAndCheckItemsChangeTheirMark) {
  auto never = plain("Never");
  never.enabled = false;
  HMENU file = bar_with({plain("Open"), of_kind(MenuItemSetup::Kind::Check, "Wrap"), never});
  choose(file, 0);
  EXPECT_EQ(chosen_, std::vector<std::string>{"Open"});
  // The first choice sets the mark and the second clears it; both are also reported, hence two
  // Wrap entries in the list below.
  choose(file, 1);
  EXPECT_TRUE(GetMenuState(file, 1, MF_BYPOSITION) & MF_CHECKED);
  choose(file, 1);
  EXPECT_FALSE(GetMenuState(file, 1, MF_BYPOSITION) & MF_CHECKED);
  choose(file, 2);
  EXPECT_EQ(chosen_, (std::vector<std::string>{"Open", "Wrap", "Wrap"})) << "a disabled item is not chosen";

  // A choice that arrives after its item went finds nothing.
  UINT gone = GetMenuItemID(file, 0);
  // The identifier was read before this, as it can't be looked up afterwards. The item leaves its
  // menu first and is destroyed second, and the late command must then match nothing.
  items_[0]->submenu()->remove(*items_[1]);
  items_.erase(items_.begin() + 1);
  PostMessageW(hwnd_, WM_COMMAND, gone, 0);
  pump();
  EXPECT_EQ(chosen_.size(), 3u);
}

TEST_F(Win32MenuTest, AcceleratorKeysChooseTheirItemWhereverTheKeyboardIs) {
  auto off = plain("Off", "Ctrl+D");
  off.enabled = false;
  bar_with({plain("Open", "Ctrl+Shift+O"), plain("Reload", "F5"), off});
  auto press = [&](unsigned key, std::initializer_list<int> held) {
    BYTE state[256] = {};
    // The high bit of a key's state byte means that the key is down.
    for (int modifier : held) state[modifier] = 0x80;
    SetKeyboardState(state);
    MSG msg{.hwnd = hwnd_, .message = WM_KEYDOWN, .wParam = key, .lParam = 0};
    // The message is handed straight to the translation and not posted. The result says whether
    // the key was taken, and pump() then delivers any command that it queued.
    bool taken = translate_menu_key(msg);
    pump();
    return taken;
  };
  EXPECT_TRUE(press('O', {VK_CONTROL, VK_SHIFT}));
  EXPECT_TRUE(press(VK_F5, {}));
  EXPECT_FALSE(press('O', {VK_CONTROL})) << "the modifiers must match exactly";
  EXPECT_FALSE(press('D', {VK_CONTROL})) << "a disabled item takes no key";
  EXPECT_FALSE(press('Q', {VK_CONTROL}));
  EXPECT_EQ(chosen_, (std::vector<std::string>{"Open", "Reload"}));

  // F10, and Alt with a letter a bar entry marks, open the bar as the system does (its
  // SC_KEYMENU is taken from the queue here, before it starts the menu's own loop).
  auto opens = [&](unsigned key, std::initializer_list<int> held) -> std::optional<LPARAM> {
    BYTE state[256] = {};
    for (int modifier : held) state[modifier] = 0x80;
    SetKeyboardState(state);
    // Windows reports F10 and keys pressed with Alt as WM_SYSKEYDOWN and not as WM_KEYDOWN.
    MSG msg{.hwnd = hwnd_, .message = WM_SYSKEYDOWN, .wParam = key, .lParam = 0};
    // Three outcomes are kept apart: no value when the key was not taken, -1 when it was taken
    // without an SC_KEYMENU in the queue, and otherwise the character passed along, 0 for none.
    if (!translate_menu_key(msg)) return std::nullopt;
    MSG posted{};
    if (!PeekMessageW(&posted, hwnd_, WM_SYSCOMMAND, WM_SYSCOMMAND, PM_REMOVE) || posted.wParam != SC_KEYMENU)
      return -1;
    return posted.lParam;
  };
  EXPECT_EQ(opens('F', {VK_MENU}), LPARAM{'f'});
  EXPECT_EQ(opens(VK_F10, {}), LPARAM{0});
  EXPECT_EQ(opens('X', {VK_MENU}), std::nullopt);
  // Shift+F10 is the system's key for a context menu, so it must not open the bar.
  EXPECT_EQ(opens(VK_F10, {VK_SHIFT}), std::nullopt);
  // "&&" is a plain "&", no mnemonic.
  auto& bar = static_cast<Win32Menu&>(*menus_[0]);
  // Read naively, the second ampersand would mark D as the letter to press with Alt.
  bar.insert(item(of_kind(MenuItemSetup::Kind::Submenu, "R&&D")), 1);
  EXPECT_FALSE(bar.has_mnemonic(L'D'));
  EXPECT_FALSE(bar.has_mnemonic(L'X'));

  EXPECT_EQ(virtual_key_of("KeyQ"), unsigned{'Q'});
  EXPECT_EQ(virtual_key_of("Digit7"), unsigned{'7'});
  EXPECT_EQ(virtual_key_of("F24"), unsigned{VK_F24});
  EXPECT_EQ(virtual_key_of("Numpad3"), unsigned{VK_NUMPAD3});
  EXPECT_EQ(virtual_key_of("Slash"), unsigned{VK_OEM_2});
  // Windows defines function keys up to F24, so a name beyond that has no virtual key and gives 0.
  EXPECT_EQ(virtual_key_of("F25"), 0u);
}

// A context menu's tracking loop runs inside popup_menu: a timer there acts on the menu once
// it shows, and another presses Escape should the test's own way out fail.
std::function<void(HWND popup)> while_open;
bool escaped = false;

void CALLBACK act_on_open_menu(HWND hwnd, UINT, UINT_PTR timer, DWORD) {
  // "#32768" is the system's window class for popup menus. Until such a window is visible the
  // timer keeps running and tries again at its next tick.
  HWND popup = FindWindowW(L"#32768", nullptr);
  if (!popup || !IsWindowVisible(popup)) return;
  // Stopped before the action, so a tick that comes while the action runs can't start it a second
  // time.
  KillTimer(hwnd, timer);
  while_open(popup);
}

void CALLBACK escape_open_menu(HWND hwnd, UINT, UINT_PTR timer, DWORD) {
  KillTimer(hwnd, timer);
  escaped = true;
  if (HWND popup = FindWindowW(L"#32768", nullptr)) PostMessageW(popup, WM_KEYDOWN, VK_ESCAPE, 0);
}

void pop_up(Win32Window& window, NativeMenu& menu, std::function<void(HWND)> act) {
  while_open = std::move(act);
  escaped = false;
  // Both timers must be set before popup_menu, which returns only when the menu has closed. The
  // menu's own loop dispatches their ticks: the first looks for the menu every 20 ms, the second
  // gives up after 5 seconds.
  SetTimer(window.hwnd(), 1, 20, act_on_open_menu);
  SetTimer(window.hwnd(), 2, 5000, escape_open_menu);
  window.popup_menu(menu, PhysicalPosition{30, 40});
  KillTimer(window.hwnd(), 2);
  EXPECT_FALSE(escaped) << "the menu had to be escaped";
}

TEST_F(Win32MenuTest, AContextMenuOpensAtItsPointAndReportsTheChosenItem) {
  auto& context = menu();
  context.insert(item(plain("One")), 0);
  context.insert(item(plain("Two")), 1);
  RECT shown{};
  pop_up(*window_, context, [&](HWND popup) {
    GetWindowRect(popup, &shown);
    // The first Down selects One, the second selects Two, and Return chooses it. The keys are
    // posted so that the menu's loop reads them after this callback returns.
    for (WPARAM key : {VK_DOWN, VK_DOWN, VK_RETURN}) PostMessageW(popup, WM_KEYDOWN, key, 0);
  });
  POINT at{30, 40};
  ClientToScreen(hwnd_, &at);
  EXPECT_EQ(shown.left, at.x);
  EXPECT_EQ(shown.top, at.y);
  EXPECT_EQ(chosen_, std::vector<std::string>{"Two"});
}

// The page pops up a menu while another is open: the core lets go of the open one, which
// closes; nothing else opens (Windows tracks one menu at a time), nothing is chosen, and the
// open menu's HMENU goes only once its loop has ended.
TEST_F(Win32MenuTest, AContextMenuLetGoOfWhileOpenClosesAndGoesAfterItsLoop) {
  auto& first = menu();
  first.insert(item(plain("One")), 0);
  // The handle is copied out because the menu object is destroyed inside the callback, while
  // IsMenu still has to be asked about it later.
  HMENU first_menu = static_cast<Win32Menu&>(first).as_popup();
  bool alive_while_open = false;
  bool second_returned = false;
  pop_up(*window_, first, [&](HWND) {
    auto& second = menu();
    second.insert(item(plain("Two")), 0);
    // Runs inside the first menu's tracking loop. The call must come back without opening
    // anything, or the test would hang here until the escape timer.
    window_->popup_menu(second, std::nullopt);
    second_returned = true;
    first.remove(*items_[0]);
    // Destroys the first menu object, so the reference first must not be used from here on. Its
    // HMENU has to survive, because Windows is still tracking it further up the call stack.
    menus_.erase(menus_.begin());
    alive_while_open = IsMenu(first_menu);
  });
  EXPECT_TRUE(second_returned);
  EXPECT_TRUE(alive_while_open);
  EXPECT_FALSE(IsMenu(first_menu));
  EXPECT_TRUE(chosen_.empty());
}

TEST_F(Win32MenuTest, StandardItemsActOnTheWindowTheyWereChosenIn) {
  HMENU file =
      bar_with({standard(StandardAction::Maximize, "Ma&ximize"),
                standard(StandardAction::Fullscreen, "Toggle Full Screen"),
                standard(StandardAction::CloseWindow, "Close"), standard(StandardAction::Quit, "&Exit"),
                standard(StandardAction::Minimize, "&Minimize")});
  choose(file, 0);
  EXPECT_TRUE(window_->is_maximized());
  // The same item toggles: chosen again, it restores the window.
  choose(file, 0);
  EXPECT_FALSE(window_->is_maximized());

  const auto outer = window_->outer_size();
  choose(file, 1);
  EXPECT_TRUE(window_->is_fullscreen());
  MONITORINFO monitor{.cbSize = sizeof(MONITORINFO)};
  GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST), &monitor);
  // rcMonitor is the whole monitor and not just the work area, so full screen also covers the
  // taskbar's space.
  EXPECT_EQ(window_->outer_position(), (PhysicalPosition{monitor.rcMonitor.left, monitor.rcMonitor.top}));
  EXPECT_FALSE(window_->is_decorated());
  choose(file, 1);
  EXPECT_FALSE(window_->is_fullscreen());
  EXPECT_EQ(window_->outer_size(), outer);
  EXPECT_TRUE(window_->is_decorated());

  // The observer refuses the close, so the window is still there for the choices that follow.
  choose(file, 2);
  EXPECT_EQ(observer_.close_requests, 1) << "Close asks, as the user's close does";
  choose(file, 3);
  EXPECT_TRUE(IsWindow(hwnd_)) << "Quit is the core's to perform";
  choose(file, 4);
  EXPECT_TRUE(window_->is_minimized());
  // Each choice is reported as well as acted on, so the seven choices appear in order, including
  // Quit, which had no effect on the window.
  EXPECT_EQ(chosen_, (std::vector<std::string>{"Ma&ximize", "Ma&ximize", "Toggle Full Screen",
                                               "Toggle Full Screen", "Close", "&Exit", "&Minimize"}));
}

}  // namespace
}  // namespace valdrun::platform::win32
