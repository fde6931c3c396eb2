// Native menus with HMENUs: a menu becomes a menu bar (CreateMenu) or a context menu
// (CreatePopupMenu) when it is first shown; items carry a command id by which the window
// that receives WM_COMMAND, or the accelerator that matches a key, finds them. Texts keep the
// page's "&" mnemonics; an accelerator is shown after a tab, as Windows menus show them.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "platform/native_menu_list.hpp"
#include "platform/platform.hpp"

struct HWND__;
struct HMENU__;
struct HBITMAP__;

namespace valdrun::platform::win32 {

class Win32Window;
class Win32MenuItem;

class Win32Menu final : public NativeMenuList<Win32MenuItem, HMENU__*> {
 public:
  // owner: the submenu item whose list this is; null for a menu bar or context menu.
  explicit Win32Menu(Win32MenuItem* owner = nullptr) : owner_(owner) {}
  ~Win32Menu() override;
  Win32Menu(const Win32Menu&) = delete;
  Win32Menu& operator=(const Win32Menu&) = delete;

  // The HMENU, made on first use as a menu bar or as a (context or sub-) menu.
  HMENU__* as_bar() { return shown_as(MenuForm::Bar); }
  HMENU__* as_popup() { return shown_as(MenuForm::Popup); }
  // Shows the menu as a context menu owned by the window, at a screen point, until the user
  // chooses (its command id) or dismisses it (0). This object may be destroyed meanwhile.
  unsigned track(HWND__* owner, int x, int y);
  // The window whose menu bar this is (null: none); its bar is redrawn after changes.
  void shown_in(HWND__* window) { window_ = window; }

  // The enabled item, at any depth, whose accelerator is this key with these modifiers.
  Win32MenuItem* find_accelerator(unsigned virtual_key, const MenuAccelerator& modifiers) const;
  // Whether a top-level item's text marks this character (upper case) as its mnemonic.
  bool has_mnemonic(wchar_t upper) const;

 private:
  friend class Win32MenuItem;
  HMENU__* make_impl(MenuForm form) override;
  void place_impl(Win32MenuItem& item, std::size_t position) override;
  void unplace_impl(Win32MenuItem& item, std::size_t position) override;
  void adopted_impl(Win32MenuItem& item) override;
  void released_impl(Win32MenuItem& item) override;
  void changed_impl() override { redraw(); }
  // An item changed how it looks: its entry is written anew.
  void update(const Win32MenuItem& item);
  void redraw() const;

  Win32MenuItem* owner_;
  HWND__* window_ = nullptr;
};

class Win32MenuItem final : public NativeMenuItemBase {
 public:
  // Fails when every command id is taken.
  static Result<std::unique_ptr<Win32MenuItem>> make(const MenuItemSetup& setup, Task on_chosen);
  ~Win32MenuItem() override;
  Win32MenuItem(const Win32MenuItem&) = delete;
  Win32MenuItem& operator=(const Win32MenuItem&) = delete;

  NativeMenu* submenu() override { return submenu_.get(); }

  unsigned short command() const { return command_; }
  // The user chose the item in this window: the mark of a check item changes, the core
  // hears of it, and a standard item then acts on the window.
  void choose(Win32Window& window);

  // The item that a WM_COMMAND id names, if it still exists.
  static Win32MenuItem* from_command(unsigned command);

 private:
  friend class Win32Menu;
  Win32MenuItem(const MenuItemSetup& setup, Task on_chosen, unsigned short command);
  // Writes the entry at a position of a menu: a new one, or over the one there.
  void write(HMENU__* menu, std::size_t position, bool fresh) const;
  // The entry is written anew; a new icon's bitmap first.
  void shown_impl(Change change) override;

  unsigned short command_;
  std::unique_ptr<Win32Menu> submenu_;
  HBITMAP__* bitmap_ = nullptr;
  Win32Menu* parent_ = nullptr;
};

// The virtual-key code of a W3C key code ("KeyQ", "F5", "ArrowLeft"); 0 for an unknown one.
unsigned virtual_key_of(std::string_view code);
// The modifiers held down now, as an accelerator without a key.
MenuAccelerator held_modifiers();

}  // namespace valdrun::platform::win32
