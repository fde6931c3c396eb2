// Native menus a page builds: the menu model (kinds, menu ids, handles), its native mirrors
// behind the seam, the click channel table, and the `menu` family.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/channels.hpp"
#include "bridge/family.hpp"
#include "bridge/host.hpp"
#include "common/names.hpp"
#include "platform/platform.hpp"
#include "services/resources.hpp"

namespace valdrun::services {

// What a menu object is; each kind is its own kind of resource: a lookup that names one
// kind does not find an object of another.
enum class ItemKind { Menu, MenuItem, Predefined, Submenu, Check, Icon };

inline constexpr NameTable<ItemKind, 6> kItemKinds({{
    {ItemKind::Menu, "Menu"},
    {ItemKind::MenuItem, "MenuItem"},
    {ItemKind::Predefined, "Predefined"},
    {ItemKind::Submenu, "Submenu"},
    {ItemKind::Check, "Check"},
    {ItemKind::Icon, "Icon"},
}});

inline std::string_view kind_name(ItemKind kind) { return kItemKinds.name(kind); }

inline constexpr std::string_view kUnexpectedKind = "unexpected menu item kind";

// What a page may build. Usable menus are a few levels deep, a few dozen items long and
// labelled in a few words; the bounds leave room far beyond that while keeping each native
// menu system, and the user-interface thread that mirrors every change, well within what
// they handle at once.
// Menus inside menus, the outermost counting as one: menu systems open each level as a
// window of its own and walk the levels recursively.
inline constexpr std::size_t kMaxMenuDepth = 32;
// Items directly in one menu.
inline constexpr std::size_t kMaxMenuItems = 1000;
// Items at every depth of one menu, a submenu held in several places counting in each.
inline constexpr std::size_t kMaxMenuTotal = 5000;
// Bytes of an item's text.
inline constexpr std::size_t kMaxItemText = 1024;

class Placement;

// A menu or an item as the page made it. Objects live in the calling web view's table and in
// the menus that hold them; native mirrors (Placements) follow every change. Main thread only.
class MenuObject final : public Resource {
 public:
  MenuObject(ItemKind kind, std::string id);
  ~MenuObject() override;
  MenuObject(const MenuObject&) = delete;
  MenuObject& operator=(const MenuObject&) = delete;

  ItemKind kind() const { return kind_; }
  const std::string& id() const { return id_; }
  bool is_container() const { return kind_ == ItemKind::Menu || kind_ == ItemKind::Submenu; }

  // Text, state, accelerator, icon and standard action, as the native side is told them.
  const platform::MenuItemSetup& setup() const { return setup_; }
  platform::MenuItemSetup& edit_setup() { return setup_; }
  const std::vector<std::shared_ptr<MenuObject>>& children() const { return children_; }

  // Changes that every native mirror follows.
  void set_text(std::string text);
  void set_enabled(bool enabled);
  void set_checked(bool checked);
  void set_accelerator(std::optional<platform::MenuAccelerator> accelerator);
  void set_icon(std::optional<platform::MenuIcon> icon);
  // Places the children one after another from position (past the end: at the end), all
  // or none. Fails, leaving the menu as it was, when one would hold this menu, when a bound
  // would be passed, or when the mirrors could not be made.
  platform::Result<> insert(std::vector<std::shared_ptr<MenuObject>> children, std::size_t position);
  std::shared_ptr<MenuObject> remove_at(std::size_t position);

 private:
  friend class Placement;
  // This object and every menu that holds it at any depth, each once, lowest first: a
  // holder is always higher than what it holds.
  std::vector<MenuObject*> holders() const;
  // Heights and totals of the holders, lowest first, after a change below them.
  static void recount(const std::vector<MenuObject*>& holders);
  platform::Result<> fits(const std::vector<std::shared_ptr<MenuObject>>& children,
                          const std::vector<MenuObject*>& holders) const;

  ItemKind kind_;
  std::string id_;
  platform::MenuItemSetup setup_;
  std::vector<std::shared_ptr<MenuObject>> children_;
  std::vector<Placement*> placements_;
  // Kept as children come and go, so that no check walks what a page nested: the levels of
  // menus from here down (0 for an item that opens none), the native items a mirror of this
  // object makes, and the menus holding this object, once for each place it has in them.
  std::size_t height_ = 0;
  std::size_t total_ = 0;
  std::vector<MenuObject*> holders_;
};

// Makes the native mirrors: the platform's menus and items, and what runs when the user
// chooses one.
class NativeMirror {
 public:
  virtual ~NativeMirror() = default;
  virtual platform::Platform& platform() = 0;
  virtual void chosen(const std::shared_ptr<MenuObject>& object) = 0;
};

// One native mirror of a menu object: a native menu for a Menu that is shown, or a native
// item (with, for a submenu, the mirrors of its children).
class Placement {
 public:
  static platform::Result<std::unique_ptr<Placement>> make(NativeMirror& mirror, std::shared_ptr<MenuObject> object);
  ~Placement();
  Placement(const Placement&) = delete;
  Placement& operator=(const Placement&) = delete;

  // The native menu of a Menu, or the list of a submenu; null for other items.
  platform::NativeMenu* menu() const { return menu_; }
  platform::NativeMenuItem* item() const { return item_.get(); }

 private:
  friend class MenuObject;
  Placement(NativeMirror& mirror, std::shared_ptr<MenuObject> object)
      : mirror_(mirror), object_(std::move(object)) {}
  platform::Result<> insert_child(const std::shared_ptr<MenuObject>& child, std::size_t position);
  void remove_child(std::size_t position);

  NativeMirror& mirror_;
  std::shared_ptr<MenuObject> object_;
  std::unique_ptr<platform::NativeMenu> own_menu_;
  std::unique_ptr<platform::NativeMenuItem> item_;
  platform::NativeMenu* menu_ = nullptr;
  std::vector<std::unique_ptr<Placement>> children_;
};

// From menu id to the page channel told about clicks: one per application; a later
// registration under an id replaces the earlier one.
class ClickChannels {
 public:
  void add(std::string id, bridge::ChannelRef channel, bridge::Recipient page);
  std::shared_ptr<bridge::PageChannel> find(std::string_view id) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<bridge::PageChannel>, std::less<>> channels_;
  // One end per page channel, however many items report on it: the page puts messages in
  // order by the index that end counts.
  std::map<std::pair<std::string, std::uint32_t>, std::shared_ptr<bridge::PageChannel>> ends_;
};

class MenuFamily final : public bridge::TableFamily<MenuFamily>, private NativeMirror {
 public:
  MenuFamily(bridge::Host& host, bridge::ChannelQueue& channels) : TableFamily(host), queue_(channels) {}
  ~MenuFamily() override;
  static constexpr std::string_view kName = "menu";
  static std::span<const bridge::Command<MenuFamily>> commands();

  // The next generated menu id: "1000", "1001", ... One family per application, so one
  // counter per process; it advances for every object made, named by the page or not.
  std::string next_id();
  // The page end of the channel answers to the calling web view and its origin class.
  void register_click(const std::string& id, bridge::ChannelRef channel, const bridge::Call& call);

  // Main thread: a window's menu bar and the application-wide menu. Both answer the menu
  // shown before, or null.
  platform::Result<std::shared_ptr<MenuObject>> set_window_menu(platform::Window& window,
                                                                std::shared_ptr<MenuObject> menu);
  platform::Result<std::shared_ptr<MenuObject>> set_app_menu(std::shared_ptr<MenuObject> menu);
  platform::Result<> popup(platform::Window& window, std::shared_ptr<MenuObject> menu,
                           std::optional<platform::PhysicalPosition> at);

 private:
  // What a window shows: its menu bar (its own menu, or the application's) and the last
  // context menu popped up over it, kept until the next one.
  struct WindowMenus {
    std::shared_ptr<MenuObject> menu;
    bool app_wide = false;
    std::unique_ptr<Placement> bar;
    std::unique_ptr<Placement> popup;
  };

  platform::Platform& platform() override { return host().platform(); }
  void chosen(const std::shared_ptr<MenuObject>& object) override;
  platform::Result<> attach(platform::Window& window, WindowMenus& slot, std::shared_ptr<MenuObject> menu,
                            bool app_wide);
  // Forgets the menus of windows that are gone.
  void forget_closed_windows();

  bridge::ChannelQueue& queue_;
  std::atomic<std::uint64_t> next_id_{1000};
  ClickChannels clicks_;
  std::map<std::string, WindowMenus, std::less<>> windows_;  // main thread only
  std::shared_ptr<MenuObject> app_menu_;                      // main thread only
};

}  // namespace valdrun::services
