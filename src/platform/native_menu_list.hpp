// The part of a native menu that is the same in every backend: its items in order, insertion
// with clamping, and the native menu made lazily, as a bar or a popup, when first shown. A
// backend makes only the native calls, in the *_impl hooks.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/platform.hpp"

namespace valdrun::platform {

// What a native menu is made as: a window's menu bar, or a list that pops up (a context
// menu, or the list a submenu item opens).
enum class MenuForm { Bar, Popup };

// Item is the backend's item class; Handle its native menu (none until first shown).
template <typename Item, typename Handle = std::nullptr_t>
class NativeMenuList : public NativeMenu {
 public:
  // Positions past the end append.
  void insert(NativeMenuItem& native, std::size_t position) final {
    auto& item = static_cast<Item&>(native);
    position = std::min(position, items_.size());
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(position), &item);
    if (made_) place_impl(item, position);
    adopted_impl(item);
    if (made_) changed_impl();
  }

  void remove(NativeMenuItem& native) final {
    auto& item = static_cast<Item&>(native);
    // Menus are taken apart from their last item, so the search starts there.
    auto found = std::ranges::find(items_.rbegin(), items_.rend(), &item);
    if (found == items_.rend()) return;
    auto position = static_cast<std::size_t>(std::prev(found.base()) - items_.begin());
    released_impl(item);
    if (made_) unplace_impl(item, position);
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(position));
    if (made_) changed_impl();
  }

  const std::vector<Item*>& items() const { return items_; }

 protected:
  NativeMenuList() = default;

  // The native menu, made as form with every item placed in order the first time.
  Handle shown_as(MenuForm form) {
    if (!made_) {
      handle_ = make_impl(form);
      made_ = true;
      for (std::size_t i = 0; i < items_.size(); ++i) place_impl(*items_[i], i);
    }
    return handle_;
  }
  // None until shown.
  Handle handle() const { return handle_; }
  bool made() const { return made_; }

  std::optional<std::size_t> position_of(const Item& item) const {
    auto found = std::ranges::find(items_, &item);
    if (found == items_.end()) return std::nullopt;
    return static_cast<std::size_t>(found - items_.begin());
  }

  // The native menu of a form; the native entry of an item put at a position, and taken
  // away from there (only once the menu is made); an item's joining and leaving this menu
  // (always); a change to the native menu's entries.
  virtual Handle make_impl(MenuForm) { return Handle{}; }
  virtual void place_impl(Item&, std::size_t) {}
  virtual void unplace_impl(Item&, std::size_t) {}
  virtual void adopted_impl(Item&) {}
  virtual void released_impl(Item&) {}
  virtual void changed_impl() {}

 private:
  std::vector<Item*> items_;
  Handle handle_{};
  bool made_ = false;
};

// The part of a native menu item that is the same in every backend: what it shows, as the
// core last set it, and the task that reports a choice. A setter records the change, then
// the backend shows it (`shown_impl`).
class NativeMenuItemBase : public NativeMenuItem {
 public:
  enum class Change { Text, Enabled, Checked, Accelerator, Icon };

  void set_text(std::string_view text) final { record(Change::Text, [&] { setup_.text = text; }); }
  void set_enabled(bool enabled) final { record(Change::Enabled, [&] { setup_.enabled = enabled; }); }
  void set_checked(bool checked) final { record(Change::Checked, [&] { setup_.checked = checked; }); }
  void set_accelerator(const std::optional<MenuAccelerator>& accelerator) final {
    record(Change::Accelerator, [&] { setup_.accelerator = accelerator; });
  }
  void set_icon(const std::optional<MenuIcon>& icon) final { record(Change::Icon, [&] { setup_.icon = icon; }); }

  const MenuItemSetup& setup() const { return setup_; }
  bool is_separator() const {
    return setup_.kind == MenuItemSetup::Kind::Standard && setup_.action == StandardAction::Separator;
  }

 protected:
  NativeMenuItemBase(MenuItemSetup setup, Task on_chosen)
      : setup_(std::move(setup)), on_chosen_(std::move(on_chosen)) {}

  // What a choice does, read before it is reported: the core may let go of the item (and
  // close the window) while it hears of it.
  struct Choice {
    Task report;
    std::optional<StandardAction> action;  // a standard item's, performed after the report
    AboutInfo about;
  };
  Choice choice() const {
    std::optional<StandardAction> action;
    if (setup_.kind == MenuItemSetup::Kind::Standard) action = setup_.action;
    return {on_chosen_, action, setup_.about};
  }

  // The change has been recorded in the setup; the backend shows it.
  virtual void shown_impl(Change) {}

  MenuItemSetup setup_;

 private:
  template <typename Edit>
  void record(Change change, Edit&& edit) {
    edit();
    shown_impl(change);
  }

  Task on_chosen_;
};

}  // namespace valdrun::platform
