// The part of a native menu that is the same in every backend: its items in order, insertion
// with clamping, and the native menu made lazily, as a bar or a popup, when first shown. A
// backend makes only the native calls, in the *_impl hooks.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <optional>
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
    if (handle_) place_impl(item, position);
    adopted_impl(item);
    if (handle_) changed_impl();
  }

  void remove(NativeMenuItem& native) final {
    auto& item = static_cast<Item&>(native);
    // Menus are taken apart from their last item, so the search starts there.
    auto found = std::ranges::find(items_.rbegin(), items_.rend(), &item);
    if (found == items_.rend()) return;
    auto position = static_cast<std::size_t>(std::prev(found.base()) - items_.begin());
    released_impl(item);
    if (handle_) unplace_impl(item, position);
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(position));
    if (handle_) changed_impl();
  }

  const std::vector<Item*>& items() const { return items_; }

 protected:
  NativeMenuList() = default;

  // The native menu, made as form with every item placed in order the first time.
  Handle shown_as(MenuForm form) {
    if (!handle_) {
      handle_ = make_impl(form);
      for (std::size_t i = 0; i < items_.size(); ++i) place_impl(*items_[i], i);
    }
    return handle_;
  }
  // None until shown.
  Handle handle() const { return handle_; }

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
};

}  // namespace valdrun::platform
