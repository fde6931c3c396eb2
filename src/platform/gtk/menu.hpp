// Native menus in GTK 3: a menu becomes a GtkMenuBar or a GtkMenu when it is first shown,
// items are GtkMenuItems whose texts keep the page's mnemonics, and accelerators are bound
// in the accelerator group of the window whose menu bar holds them.
#pragma once

#include <gtk/gtk.h>

#include <vector>

#include "platform/native_menu_list.hpp"
#include "platform/platform.hpp"

namespace valdrun::platform::gtk {

class GtkHostMenuItem;

class GtkHostMenu final : public NativeMenuList<GtkHostMenuItem, GtkWidget*> {
 public:
  GtkHostMenu() = default;
  ~GtkHostMenu() override;

  // The widget, made on first use as a menu bar or as a (context or sub-) menu.
  GtkWidget* as_bar() { return shown_as(MenuForm::Bar); }
  GtkWidget* as_menu() { return shown_as(MenuForm::Popup); }
  // Binds every accelerator below to the group (null: unbinds them).
  void bind(GtkAccelGroup* group);

 private:
  // The widget is referenced while we hold it.
  GtkWidget* make_impl(MenuForm form) override;
  void place_impl(GtkHostMenuItem& item, std::size_t position) override;
  void unplace_impl(GtkHostMenuItem& item, std::size_t position) override;
  void adopted_impl(GtkHostMenuItem& item) override;
  void released_impl(GtkHostMenuItem& item) override;

  GtkAccelGroup* group_ = nullptr;
};

class GtkHostMenuItem final : public NativeMenuItemBase {
 public:
  GtkHostMenuItem(const MenuItemSetup& setup, Task on_chosen);
  ~GtkHostMenuItem() override;

  NativeMenu* submenu() override { return submenu_.get(); }

  GtkWidget* widget() const { return item_; }
  void bind(GtkAccelGroup* group);

 private:
  static void on_activate(GtkMenuItem*, gpointer self);
  void shown_impl(Change change) override;
  void show_accelerator();
  void show_icon();

  GtkWidget* item_ = nullptr;  // referenced while we hold it
  GtkWidget* label_ = nullptr;
  GtkWidget* image_ = nullptr;
  std::unique_ptr<GtkHostMenu> submenu_;
  GtkAccelGroup* group_ = nullptr;
  std::optional<MenuAccelerator> bound_;  // what is bound in group_
  bool setting_ = false;                  // a mark the core sets is no choice of the user's
};

// GTK's form of a text whose mnemonics are marked with "&": "&" becomes "_", "&&" a literal
// "&", and a literal "_" stays one.
std::string gtk_mnemonic(std::string_view text);

// The window a menu item acts on: the one whose menu bar or context menu holds it.
GtkWindow* window_of_menu_item(GtkWidget* item);

}  // namespace valdrun::platform::gtk
