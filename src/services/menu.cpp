/*
 * Keeps the menus a page built as a graph of shared objects and holds the platform's native menus
 * in step with it. A setter changes the object's own setup and then tells the mirrors listed in
 * it; an insertion goes to the mirrors first, because making them can still fail once the bounds
 * are checked. A mirror makes and owns the mirrors of its object's children, so destroying the top
 * one takes down the whole native tree. A user's choice comes back through the native item to the
 * family, which reports it on the channel registered under the object's id.
 */
#include "services/menu.hpp"

#include <algorithm>
#include <ranges>
#include <unordered_map>
#include <unordered_set>

namespace valdrun::services {

// --- The model ---------------------------------------------------------------------------

void MenuObject::set_text(std::string text) {
  // Stored as well as passed on, so that a mirror made later starts with this text. The mirror of
  // a Menu has no item of its own and is passed over.
  setup_.text = std::move(text);
  for (auto* placement : placements_) {
    if (placement->item()) placement->item()->set_text(setup_.text);
  }
}

void MenuObject::set_enabled(bool enabled) {
  setup_.enabled = enabled;
  for (auto* placement : placements_) {
    if (placement->item()) placement->item()->set_enabled(enabled);
  }
}

void MenuObject::set_checked(bool checked) {
  setup_.checked = checked;
  for (auto* placement : placements_) {
    if (placement->item()) placement->item()->set_checked(checked);
  }
}

void MenuObject::set_accelerator(std::optional<platform::MenuAccelerator> accelerator) {
  setup_.accelerator = std::move(accelerator);
  for (auto* placement : placements_) {
    if (placement->item()) placement->item()->set_accelerator(setup_.accelerator);
  }
}

void MenuObject::set_icon(std::optional<platform::MenuIcon> icon) {
  setup_.icon = std::move(icon);
  for (auto* placement : placements_) {
    if (placement->item()) placement->item()->set_icon(setup_.icon);
  }
}

// A container opens one level even when empty. A Menu adds nothing to the total, because its
// mirror is a bare native menu and not an item; a Submenu counts itself. A Menu holding one
// submenu of three plain items ends with height 2 and total 1 + 3 = 4.
MenuObject::MenuObject(ItemKind kind, std::string id)
    : kind_(kind), id_(std::move(id)), height_(is_container() ? 1 : 0), total_(kind == ItemKind::Menu ? 0 : 1) {}

MenuObject::~MenuObject() {
  // Nothing holds this object any more; its children forget one place each.
  for (const auto& child : children_) {
    // A child held here twice has two entries and loses one in each of two rounds. An entry left
    // behind would point to a destroyed object, and the next walk up would follow it.
    auto& holders = child->holders_;
    holders.erase(std::ranges::find(holders, this));
  }
}

std::vector<MenuObject*> MenuObject::holders() const {
  std::vector<MenuObject*> found{const_cast<MenuObject*>(this)};
  if (holders_.empty()) return found;  // most menus are held by nothing: no walk to do
  std::unordered_set<const MenuObject*> seen{this};
  // The list grows while it is walked, hence the index; seen keeps out a holder that is reached by
  // two routes or that holds the same child twice.
  for (std::size_t i = 0; i < found.size(); ++i) {
    for (auto* holder : found[i]->holders_) {
      if (seen.insert(holder).second) found.push_back(holder);
    }
  }
  std::ranges::sort(found, {}, &MenuObject::height_);
  return found;
}

// A holder reads the stored numbers of its children, so theirs must be settled before its own turn
// comes.
void MenuObject::recount(const std::vector<MenuObject*>& holders) {
  for (auto* object : holders) {
    std::size_t height = 0;
    std::size_t total = object->kind_ == ItemKind::Menu ? 0 : 1;
    for (const auto& child : object->children_) {
      height = std::max(height, child->height_);
      total += child->total_;
    }
    object->height_ = height + 1;
    object->total_ = total;
  }
}

platform::Result<> MenuObject::fits(const std::vector<std::shared_ptr<MenuObject>>& children,
                                    const std::vector<MenuObject*>& holders) const {
  if (children_.size() + children.size() > kMaxMenuItems) {
    return std::unexpected("a menu holds at most " + std::to_string(kMaxMenuItems) + " items");
  }
  std::size_t deepest = 0;
  std::size_t added = 0;
  for (const auto& child : children) {
    // The holders include this menu, so both a menu put in itself and one put somewhere below
    // itself are refused. A cycle would keep its objects alive and make the recursive building of
    // mirrors endless.
    if (std::ranges::find(holders, child.get()) != holders.end()) {
      return std::unexpected("a menu cannot be placed inside itself");
    }
    deepest = std::max(deepest, child->height_);
    added += child->total_;  // each at most kMaxMenuTotal, at most kMaxMenuItems of them
  }
  auto too_deep = [] {
    return std::unexpected("menus nest at most " + std::to_string(kMaxMenuDepth) + " levels deep");
  };
  // Whether the added items, reaching the holder in so many ways, overfill it.
  auto overfills = [added](const MenuObject& holder, std::size_t reach) {
    // The reach is tested first, so the product is formed only from a bounded number. With a total
    // of 4990 and two ways down, five new items give exactly 5000 and pass; six give 5002 and do
    // not.
    return added != 0 && (reach > kMaxMenuTotal || holder.total_ + reach * added > kMaxMenuTotal);
  };
  auto too_many = [] {
    return std::unexpected("a menu holds at most " + std::to_string(kMaxMenuTotal) +
                           " items in all, counting those of its submenus");
  };
  // A menu that nothing holds is at the top and reached one way: no levels or ways to count.
  if (holders.size() == 1) {
    if (1 + deepest > kMaxMenuDepth) return too_deep();
    if (overfills(*this, 1)) return too_many();
    return {};
  }
  // Levels above each holder, and the ways it reaches this menu, from the top down and from
  // here up: each holder's holders come later in the list, what it holds earlier.
  std::unordered_map<const MenuObject*, std::size_t> above;
  // Highest first, so that the level of an outer menu is known before a menu inside it reads it; a
  // missing entry would count silently as 0.
  for (auto* holder : std::views::reverse(holders)) {
    std::size_t levels = 0;
    for (auto* outer : holder->holders_) levels = std::max(levels, above[outer] + 1);
    above[holder] = levels;
  }
  // Only paths through this menu get longer. With two levels above it and a submenu of height 1
  // coming in, the deepest new path has 2 + 1 + 1 = 4 levels.
  if (above[this] + 1 + deepest > kMaxMenuDepth) return too_deep();
  std::unordered_map<const MenuObject*, std::size_t> ways{{this, 1}};
  for (auto* holder : holders) {
    // Past the bound the count stops mattering; capping it keeps it from overflowing.
    std::size_t reach = std::min(ways[holder], kMaxMenuTotal + 1);
    if (overfills(*holder, reach)) return too_many();
    // A holder appears once for each place, so the ways multiply on the path up. If a submenu
    // holds this menu twice and a Menu holds that submenu three times, the Menu is reached 6 ways,
    // and 10 added items cost it 60.
    for (auto* outer : holder->holders_) ways[outer] = std::min(ways[outer] + reach, kMaxMenuTotal + 1);
  }
  return {};
}

platform::Result<> MenuObject::insert(std::vector<std::shared_ptr<MenuObject>> children, std::size_t position) {
  // Taken once and used again for the recount: the new children are not among the holders, so the
  // insertion does not change this list.
  auto holders = this->holders();
  if (auto ok = fits(children, holders); !ok) return ok;
  position = std::min(position, children_.size());
  // Mirrors first: a menu that cannot be shown whole is left as it was.
  for (std::size_t i = 0; i < children.size(); ++i) {
    // Making a mirror of a child adds to that child's own list of placements, not to this one,
    // because no accepted child holds this menu.
    for (std::size_t done = 0; done < placements_.size(); ++done) {
      if (auto ok = placements_[done]->insert_child(children[i], position + i); !ok) {
        // Undoes the failed child in the mirrors that took it, then the earlier children from the
        // last back, so that positions still match. If the third child at position 2 fails in the
        // second mirror, the first mirror drops 4, then both drop 3 and 2.
        for (std::size_t j = 0; j < done; ++j) placements_[j]->remove_child(position + i);
        for (std::size_t k = i; k-- > 0;) {
          for (auto* placement : placements_) placement->remove_child(position + k);
        }
        return ok;
      }
    }
  }
  // Must come before the next statement, which moves the pointers out of children.
  for (const auto& child : children) child->holders_.push_back(this);
  children_.insert(children_.begin() + static_cast<std::ptrdiff_t>(position), std::make_move_iterator(children.begin()),
                   std::make_move_iterator(children.end()));
  recount(holders);
  return {};
}

std::shared_ptr<MenuObject> MenuObject::remove_at(std::size_t position) {
  if (position >= children_.size()) return nullptr;
  // Native items go while the position still means the same child in the model and in the mirrors.
  for (auto* placement : placements_) placement->remove_child(position);
  auto removed = std::move(children_[position]);
  children_.erase(children_.begin() + static_cast<std::ptrdiff_t>(position));
  removed->holders_.erase(std::ranges::find(removed->holders_, this));
  // The heights are still those from before the removal, but they order the holders correctly,
  // since taking a child away puts no holder below what it holds.
  recount(holders());
  return removed;
}

// --- Native mirrors ----------------------------------------------------------------------

platform::Result<std::unique_ptr<Placement>> Placement::make(NativeMirror& mirror,
                                                             std::shared_ptr<MenuObject> object) {
  // On an early failure the destructor runs on a mirror that was not yet registered; it then finds
  // no children and nothing to erase.
  std::unique_ptr<Placement> placement(new Placement(mirror, object));
  auto& platform = mirror.platform();
  if (object->kind() == ItemKind::Menu) {
    auto menu = platform.create_menu();
    if (!menu) return std::unexpected(menu.error());
    placement->own_menu_ = std::move(*menu);
    placement->menu_ = placement->own_menu_.get();
  } else {
    // The item reports choices while it exists; it does not keep its object alive.
    std::weak_ptr<MenuObject> weak = object;
    // The callback keeps a plain reference to the mirror maker, which must therefore outlive the
    // native items. A choice that comes after the object is gone is dropped.
    auto item = platform.create_menu_item(object->setup(), [&mirror, weak] {
      if (auto chosen = weak.lock()) mirror.chosen(chosen);
    });
    if (!item) return std::unexpected(item.error());
    placement->item_ = std::move(*item);
    placement->menu_ = placement->item_->submenu();
  }
  // Registered before the children, so that a failure below unwinds through the destructor.
  object->placements_.push_back(placement.get());
  // Recursion through insert_child ends because the model admits no cycles.
  if (placement->menu_) {
    for (std::size_t i = 0; i < object->children_.size(); ++i) {
      if (auto ok = placement->insert_child(object->children_[i], i); !ok) return std::unexpected(ok.error());
    }
  }
  return placement;
}

// Children are detached from the native menu while it still exists, the last one first. The object
// is kept alive by this mirror, so its list can still be reached to take this pointer out.
Placement::~Placement() {
  while (!children_.empty()) remove_child(children_.size() - 1);
  std::erase(object_->placements_, this);
}

// The child's whole mirror is made before the native menu is touched, so a failure leaves this one
// as it was. The child must not be a Menu, whose mirror has no item to insert.
platform::Result<> Placement::insert_child(const std::shared_ptr<MenuObject>& child, std::size_t position) {
  auto made = make(mirror_, child);
  if (!made) return std::unexpected(made.error());
  position = std::min(position, children_.size());
  menu_->insert(*(*made)->item(), position);
  children_.insert(children_.begin() + static_cast<std::ptrdiff_t>(position), std::move(*made));
  return {};
}

void Placement::remove_child(std::size_t position) {
  if (position >= children_.size()) return;
  // Held in a local so that the native item outlives its removal from the menu; it is destroyed on
  // return.
  auto removed = std::move(children_[position]);
  children_.erase(children_.begin() + static_cast<std::ptrdiff_t>(position));
  menu_->remove(*removed->item());
}

// --- Click channels ----------------------------------------------------------------------

void ClickChannels::add(std::string id, bridge::ChannelRef channel, bridge::Recipient page) {
  std::lock_guard lock(mutex_);
  // Yields a null entry the first time a page names this channel; later items that report on it
  // share the end made then, and its count of messages runs on.
  auto& end = ends_[{page.webview_label, channel.id}];
  if (!end) end = std::make_shared<bridge::PageChannel>(channel, std::move(page));
  channels_.insert_or_assign(std::move(id), end);
}

std::shared_ptr<bridge::PageChannel> ClickChannels::find(std::string_view id) const {
  std::lock_guard lock(mutex_);
  auto found = channels_.find(id);
  return found == channels_.end() ? nullptr : found->second;
}

// --- The family's menus ------------------------------------------------------------------

MenuFamily::~MenuFamily() {
  // Native menus leave the windows that still show them before they go.
  for (auto& [label, slot] : windows_) {
    // A window that has only had a context menu has an entry without a bar.
    if (!slot.bar) continue;
    if (auto* window = host().find_window(label)) window->set_menu_bar(nullptr);
  }
}

// Relaxed order is enough: only the uniqueness of the number matters, and no other data is
// published through it.
std::string MenuFamily::next_id() { return std::to_string(next_id_.fetch_add(1, std::memory_order_relaxed)); }

void MenuFamily::register_click(const std::string& id, bridge::ChannelRef channel, const bridge::Call& call) {
  clicks_.add(id, channel, bridge::Recipient{call.webview_label, call.origin.kind, call.document_origin});
}

void MenuFamily::chosen(const std::shared_ptr<MenuObject>& object) {
  // Flipped before the report goes out, so that a page asking for the state when it hears of the
  // click gets the new one.
  if (object->kind() == ItemKind::Check) object->set_checked(!object->setup().checked);
  if (auto channel = clicks_.find(object->id())) {
    // A page that went away cannot take the report; nobody else is waiting for it.
    (void)channel->send(host(), queue_, bridge::JsonText{json::quote(object->id())});
  }
  if (object->kind() == ItemKind::Predefined && object->setup().action == platform::StandardAction::Quit) {
    // Closing every window ends the run as the last window's close does, with exit code 0.
    for (const auto& label : host().window_labels()) {
      if (auto* window = host().find_window(label)) window->close();
    }
  }
}

void MenuFamily::forget_closed_windows() {
  std::erase_if(windows_, [&](const auto& entry) { return host().find_window(entry.first) == nullptr; });
}

platform::Result<> MenuFamily::attach(platform::Window& window, WindowMenus& slot, std::shared_ptr<MenuObject> menu,
                                      bool app_wide) {
  // The new bar is complete before the old one is touched; on failure the window keeps what it
  // shows.
  auto bar = Placement::make(*this, menu);
  if (!bar) return std::unexpected(bar.error());
  if (slot.bar) window.set_menu_bar(nullptr);
  window.set_menu_bar((*bar)->menu());
  // Destroys the previous bar, which the window has let go of by now.
  slot.bar = std::move(*bar);
  slot.menu = std::move(menu);
  slot.app_wide = app_wide;
  return {};
}

platform::Result<std::shared_ptr<MenuObject>> MenuFamily::set_window_menu(platform::Window& window,
                                                                          std::shared_ptr<MenuObject> menu) {
  forget_closed_windows();
  auto& slot = windows_[window.label()];
  // Copied before attach overwrites the slot. It may be the application's menu, or null for a
  // window that had none.
  auto previous = slot.menu;
  if (auto ok = attach(window, slot, std::move(menu), false); !ok) return std::unexpected(ok.error());
  return previous;
}

platform::Result<std::shared_ptr<MenuObject>> MenuFamily::set_app_menu(std::shared_ptr<MenuObject> menu) {
  forget_closed_windows();
  for (const auto& label : host().window_labels()) {
    auto* window = host().find_window(label);
    if (!window) continue;
    auto& slot = windows_[label];
    // A window's own menu stays; one that shows no menu or the old application menu changes.
    if (slot.menu && !slot.app_wide) continue;
    if (auto ok = attach(*window, slot, menu, true); !ok) return std::unexpected(ok.error());
  }
  return std::exchange(app_menu_, std::move(menu));
}

platform::Result<> MenuFamily::popup(platform::Window& window, std::shared_ptr<MenuObject> menu,
                                     std::optional<platform::PhysicalPosition> at) {
  forget_closed_windows();
  auto shown = Placement::make(*this, std::move(menu));
  if (!shown) return std::unexpected(shown.error());
  auto& slot = windows_[window.label()];
  // The new mirror is held by the local while this call runs, and the slot still holds the
  // previous one.
  window.popup_menu(*(*shown)->menu(), at);
  // The menu the user may still be looking at goes only now.
  slot.popup = std::move(*shown);
  return {};
}

}  // namespace valdrun::services
