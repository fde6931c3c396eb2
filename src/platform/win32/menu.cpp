#include "platform/win32/menu.hpp"

#include <windows.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>

#include "platform/win32/os.hpp"
#include "platform/win32/window.hpp"

namespace valdrun::platform::win32 {

namespace {

// WM_COMMAND carries 16 bits of id: ids go round, skipping those still in use, so that a
// choice posted just before its item went does not reach a newer item at once.
struct Commands {
  std::map<unsigned short, Win32MenuItem*> items;
  unsigned short next = 1;
};

Commands& commands() {
  static Commands table;  // loop thread only, as every menu call
  return table;
}

// The context menu being tracked, and the HMENUs let go of meanwhile: its loop may still draw
// them, so they are destroyed once it has ended.
struct Tracking {
  HMENU root = nullptr;
  std::vector<HMENU> let_go;
};

Tracking& tracking() {
  static Tracking state;  // loop thread only
  return state;
}

std::optional<unsigned short> take_command() {
  auto& table = commands();
  for (unsigned tries = 0; tries < 0xFFFF; ++tries) {
    unsigned short id = table.next;
    table.next = table.next == 0xFFFF ? 1 : static_cast<unsigned short>(table.next + 1);
    if (!table.items.contains(id)) return id;
  }
  return std::nullopt;
}

// W3C key codes to virtual keys, for those that are not letters, digits or function keys.
const std::map<std::string, unsigned, std::less<>>& virtual_keys() {
  // clang-format off
  static const std::map<std::string, unsigned, std::less<>> table{
      {"Enter", VK_RETURN},          {"Space", VK_SPACE},           {"Escape", VK_ESCAPE},
      {"Tab", VK_TAB},               {"Backspace", VK_BACK},        {"Delete", VK_DELETE},
      {"Insert", VK_INSERT},         {"Home", VK_HOME},             {"End", VK_END},
      {"PageUp", VK_PRIOR},          {"PageDown", VK_NEXT},         {"ArrowLeft", VK_LEFT},
      {"ArrowRight", VK_RIGHT},      {"ArrowUp", VK_UP},            {"ArrowDown", VK_DOWN},
      {"PrintScreen", VK_SNAPSHOT},  {"ScrollLock", VK_SCROLL},     {"Pause", VK_PAUSE},
      {"CapsLock", VK_CAPITAL},      {"NumLock", VK_NUMLOCK},       {"ContextMenu", VK_APPS},
      {"NumpadAdd", VK_ADD},         {"NumpadSubtract", VK_SUBTRACT}, {"NumpadMultiply", VK_MULTIPLY},
      {"NumpadDivide", VK_DIVIDE},   {"NumpadDecimal", VK_DECIMAL}, {"NumpadEnter", VK_RETURN},
      {"NumpadEqual", VK_OEM_NEC_EQUAL}, {"Minus", VK_OEM_MINUS},   {"Equal", VK_OEM_PLUS},
      {"BracketLeft", VK_OEM_4},     {"BracketRight", VK_OEM_6},    {"Backslash", VK_OEM_5},
      {"Semicolon", VK_OEM_1},       {"Quote", VK_OEM_7},           {"Comma", VK_OEM_COMMA},
      {"Period", VK_OEM_PERIOD},     {"Slash", VK_OEM_2},           {"Backquote", VK_OEM_3},
      {"AudioVolumeUp", VK_VOLUME_UP}, {"AudioVolumeDown", VK_VOLUME_DOWN},
      {"AudioVolumeMute", VK_VOLUME_MUTE}, {"MediaPlayPause", VK_MEDIA_PLAY_PAUSE},
      {"MediaStop", VK_MEDIA_STOP},  {"MediaTrackNext", VK_MEDIA_NEXT_TRACK},
      {"MediaTrackPrevious", VK_MEDIA_PREV_TRACK},
  };
  // clang-format on
  return table;
}

// A 32-bit bitmap with premultiplied alpha, the form menus draw with transparency, scaled
// to the small-icon size. System icons have no picture on Windows.
HBITMAP menu_bitmap(const std::optional<MenuIcon>& icon) {
  if (!icon || icon->rgba.empty() || icon->width == 0 || icon->height == 0) return nullptr;
  const int size = GetSystemMetrics(SM_CXSMICON);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = size;
  info.bmiHeader.biHeight = -size;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bitmap) return nullptr;
  auto* out = static_cast<std::uint8_t*>(bits);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      std::size_t sx = static_cast<std::size_t>(x) * icon->width / static_cast<std::size_t>(size);
      std::size_t sy = static_cast<std::size_t>(y) * icon->height / static_cast<std::size_t>(size);
      const std::uint8_t* in = &icon->rgba[(sy * icon->width + sx) * 4];
      std::uint8_t* px = &out[(static_cast<std::size_t>(y) * size + x) * 4];
      px[0] = static_cast<std::uint8_t>(in[2] * in[3] / 255);
      px[1] = static_cast<std::uint8_t>(in[1] * in[3] / 255);
      px[2] = static_cast<std::uint8_t>(in[0] * in[3] / 255);
      px[3] = in[3];
    }
  }
  return bitmap;
}

// The text an entry shows: the page's text with its mnemonics, and the accelerator after a
// tab, where Windows menus right-align it.
std::wstring entry_text(const MenuItemSetup& setup) {
  std::wstring text = widen(setup.text);
  if (setup.accelerator && !setup.accelerator->label.empty()) text += L"\t" + widen(setup.accelerator->label);
  return text;
}

bool same_modifiers(const MenuAccelerator& a, const MenuAccelerator& b) {
  return a.ctrl == b.ctrl && a.shift == b.shift && a.alt == b.alt && a.super == b.super;
}

// The editing commands go to whatever has the keyboard focus (the web view's own window
// lives in another process): as the keys that ask for them.
void send_shortcut(WORD key) {
  INPUT inputs[4]{};
  const WORD keys[4] = {VK_CONTROL, key, key, VK_CONTROL};
  for (int i = 0; i < 4; ++i) {
    inputs[i].type = INPUT_KEYBOARD;
    inputs[i].ki.wVk = keys[i];
    if (i >= 2) inputs[i].ki.dwFlags = KEYEVENTF_KEYUP;
  }
  SendInput(4, inputs, sizeof(INPUT));
}

void show_about(HWND parent, const AboutInfo& about) {
  std::string body = about.name.value_or("");
  if (about.version) body += (body.empty() ? "" : " ") + *about.version;
  for (const auto* line : {&about.comments, &about.copyright, &about.license, &about.credits}) {
    if (*line) body += "\n\n" + **line;
  }
  if (about.website) body += "\n\n" + about.website_label.value_or(*about.website) + ": " + *about.website;
  if (!about.authors.empty()) {
    body += "\n\nAuthors:";
    for (const auto& author : about.authors) body += "\n" + author;
  }
  std::wstring title = widen("About " + about.name.value_or(""));
  MessageBoxW(parent, widen(body).c_str(), title.c_str(), MB_OK | MB_ICONINFORMATION);
}

// What a standard item does to the window it was chosen in.
void perform(Win32Window& window, StandardAction action, const AboutInfo& about) {
  HWND hwnd = window.hwnd();
  switch (action) {
    case StandardAction::Copy: send_shortcut('C'); break;
    case StandardAction::Cut: send_shortcut('X'); break;
    case StandardAction::Paste: send_shortcut('V'); break;
    case StandardAction::SelectAll: send_shortcut('A'); break;
    case StandardAction::Undo: send_shortcut('Z'); break;
    case StandardAction::Redo: send_shortcut('Y'); break;
    case StandardAction::Minimize: ShowWindow(hwnd, SW_MINIMIZE); break;
    case StandardAction::Maximize:
      if (window.is_maximized()) {
        window.unmaximize();
      } else {
        window.maximize();
      }
      break;
    case StandardAction::Fullscreen: window.set_fullscreen(!window.is_fullscreen()); break;
    case StandardAction::Hide: ShowWindow(hwnd, SW_HIDE); break;
    // The same request as the user's close: the core's observer may refuse it.
    case StandardAction::CloseWindow: PostMessageW(hwnd, WM_CLOSE, 0, 0); break;
    case StandardAction::About: show_about(hwnd, about); break;
    // Quit is the core's. Windows has no application-wide hiding of other programs, showing
    // them again, or services menu: those items do nothing here.
    case StandardAction::Quit:
    case StandardAction::HideOthers:
    case StandardAction::ShowAll:
    case StandardAction::Services:
    case StandardAction::Separator: break;
  }
}

}  // namespace

unsigned virtual_key_of(std::string_view code) {
  if (code.size() == 4 && code.starts_with("Key") && code[3] >= 'A' && code[3] <= 'Z') return code[3];
  if (code.size() == 6 && code.starts_with("Digit") && code[5] >= '0' && code[5] <= '9') return code[5];
  if (code.size() == 7 && code.starts_with("Numpad") && code[6] >= '0' && code[6] <= '9')
    return VK_NUMPAD0 + (code[6] - '0');
  if (code.size() >= 2 && code.size() <= 3 && code[0] == 'F') {
    int n = 0;
    for (char c : code.substr(1)) n = c >= '0' && c <= '9' ? n * 10 + (c - '0') : -100;
    if (n >= 1 && n <= 24) return VK_F1 + (n - 1);
  }
  auto found = virtual_keys().find(code);
  return found == virtual_keys().end() ? 0 : found->second;
}

MenuAccelerator held_modifiers() {
  auto down = [](int key) { return (GetKeyState(key) & 0x8000) != 0; };
  MenuAccelerator held;
  held.ctrl = down(VK_CONTROL);
  held.shift = down(VK_SHIFT);
  held.alt = down(VK_MENU);
  held.super = down(VK_LWIN) || down(VK_RWIN);
  return held;
}

// --- Menus -------------------------------------------------------------------------------

Win32Menu::~Win32Menu() {
  HMENU menu = handle();
  if (!menu) return;
  // Entries leave without their submenus: each submenu's HMENU belongs to its own item.
  for (std::size_t i = items().size(); i > 0; --i) RemoveMenu(menu, static_cast<UINT>(i - 1), MF_BYPOSITION);
  for (auto* item : items()) item->parent_ = nullptr;
  auto& open = tracking();
  if (!open.root) {
    DestroyMenu(menu);
    return;
  }
  // The core lets go of a menu while a context menu is open (the page popped up another):
  // the open one closes, and the HMENU goes when its loop has ended.
  if (menu == open.root) EndMenu();
  open.let_go.push_back(menu);
}

unsigned Win32Menu::track(HWND owner, int x, int y) {
  auto& open = tracking();
  // Windows tracks one menu per thread: a request while one is open shows nothing.
  if (open.root) return 0;
  open.root = as_popup();
  // A context menu closes when the user clicks elsewhere only if its owner is in front.
  SetForegroundWindow(owner);
  auto command = static_cast<unsigned>(TrackPopupMenuEx(
      open.root, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_LEFTALIGN | TPM_TOPALIGN, x, y, owner, nullptr));
  PostMessageW(owner, WM_NULL, 0, 0);
  // This object may be gone by now; only the statics are touched.
  open.root = nullptr;
  for (HMENU menu : std::exchange(open.let_go, {})) DestroyMenu(menu);
  return command;
}

HMENU Win32Menu::make_impl(MenuForm form) {
  return form == MenuForm::Bar ? CreateMenu() : CreatePopupMenu();
}

void Win32Menu::place_impl(Win32MenuItem& item, std::size_t position) {
  item.write(handle(), position, true);
}

void Win32Menu::unplace_impl(Win32MenuItem&, std::size_t position) {
  RemoveMenu(handle(), static_cast<UINT>(position), MF_BYPOSITION);
}

void Win32Menu::adopted_impl(Win32MenuItem& item) {
  item.parent_ = this;
}

void Win32Menu::released_impl(Win32MenuItem& item) {
  item.parent_ = nullptr;
}

void Win32Menu::update(const Win32MenuItem& item) {
  auto position = position_of(item);
  if (!handle() || !position) return;
  item.write(handle(), *position, false);
  redraw();
}

void Win32Menu::redraw() const {
  const Win32Menu* top = this;
  while (top->owner_ && top->owner_->parent_) top = top->owner_->parent_;
  if (top->window_) DrawMenuBar(top->window_);
}

Win32MenuItem* Win32Menu::find_accelerator(unsigned virtual_key, const MenuAccelerator& modifiers) const {
  for (auto* item : items()) {
    const auto& setup = item->setup_;
    if (!setup.enabled) continue;
    if (item->submenu_) {
      if (auto* found = item->submenu_->find_accelerator(virtual_key, modifiers)) return found;
    } else if (setup.accelerator && same_modifiers(*setup.accelerator, modifiers) &&
               virtual_key_of(setup.accelerator->code) == virtual_key) {
      return item;
    }
  }
  return nullptr;
}

bool Win32Menu::has_mnemonic(wchar_t upper) const {
  for (const auto* item : items()) {
    std::wstring text = widen(item->setup_.text);
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
      if (text[i] != L'&') continue;
      if (text[i + 1] != L'&' && towupper(text[i + 1]) == upper) return true;
      ++i;  // "&&" is a literal "&"
    }
  }
  return false;
}

// --- Items -------------------------------------------------------------------------------

Result<std::unique_ptr<Win32MenuItem>> Win32MenuItem::make(const MenuItemSetup& setup, Task on_chosen) {
  auto command = take_command();
  if (!command) return std::unexpected("too many menu items exist at once");
  return std::unique_ptr<Win32MenuItem>(new Win32MenuItem(setup, std::move(on_chosen), *command));
}

Win32MenuItem::Win32MenuItem(const MenuItemSetup& setup, Task on_chosen, unsigned short command)
    : NativeMenuItemBase(setup, std::move(on_chosen)), command_(command) {
  commands().items[command_] = this;
  if (setup_.kind == MenuItemSetup::Kind::Submenu) submenu_ = std::make_unique<Win32Menu>(this);
  bitmap_ = menu_bitmap(setup_.icon);
}

Win32MenuItem::~Win32MenuItem() {
  if (parent_) parent_->remove(*this);
  submenu_.reset();
  if (bitmap_) DeleteObject(bitmap_);
  commands().items.erase(command_);
}

Win32MenuItem* Win32MenuItem::from_command(unsigned command) {
  auto found = commands().items.find(static_cast<unsigned short>(command));
  return command <= 0xFFFF && found != commands().items.end() ? found->second : nullptr;
}

void Win32MenuItem::write(HMENU menu, std::size_t position, bool fresh) const {
  MENUITEMINFOW info{};
  info.cbSize = sizeof info;
  info.wID = command_;
  std::wstring text;
  if (is_separator()) {
    info.fMask = MIIM_FTYPE | MIIM_ID;
    info.fType = MFT_SEPARATOR;
  } else {
    text = entry_text(setup_);
    info.fMask = MIIM_FTYPE | MIIM_ID | MIIM_STRING | MIIM_STATE | MIIM_SUBMENU | MIIM_BITMAP;
    info.fType = MFT_STRING;
    info.dwTypeData = text.data();
    info.fState = (setup_.enabled ? MFS_ENABLED : MFS_DISABLED) | (setup_.checked ? MFS_CHECKED : 0);
    info.hSubMenu = submenu_ ? submenu_->as_popup() : nullptr;
    info.hbmpItem = bitmap_;
  }
  if (fresh) {
    InsertMenuItemW(menu, static_cast<UINT>(position), TRUE, &info);
  } else {
    SetMenuItemInfoW(menu, static_cast<UINT>(position), TRUE, &info);
  }
}

void Win32MenuItem::shown_impl(Change change) {
  HBITMAP old = change == Change::Icon ? std::exchange(bitmap_, menu_bitmap(setup_.icon)) : nullptr;
  if (parent_) parent_->update(*this);
  // Only now that no entry shows it any more.
  if (old) DeleteObject(old);
}

void Win32MenuItem::choose(Win32Window& window) {
  if (!setup_.enabled || submenu_ || is_separator()) return;
  if (setup_.kind == MenuItemSetup::Kind::Check) set_checked(!setup_.checked);
  Choice choice = this->choice();
  HWND hwnd = window.hwnd();
  if (choice.report) choice.report();
  if (!choice.action) return;
  if (auto* still = Win32Window::from(hwnd)) perform(*still, *choice.action, choice.about);
}

}  // namespace valdrun::platform::win32
