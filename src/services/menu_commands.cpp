// The commands of the `menu` family: building objects from what the page sent
// (menu_payloads), running each command on them, and answering with handles.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "bridge/args.hpp"
#include "services/accelerator.hpp"
#include "services/image.hpp"
#include "services/menu.hpp"
#include "services/menu_payloads.hpp"

namespace valdrun::services {

namespace {

using platform::StandardAction;
using bridge::Args, bridge::Call, bridge::RunsOn;
using Parsed = std::expected<void, std::string>;
using Built = std::expected<std::shared_ptr<MenuObject>, std::string>;

// The size counts bytes and not letters: in UTF-8, 512 letters such as é fill the limit. Exactly
// 1024 bytes pass and 1025 are refused.
Parsed text_fits(const std::string& text) {
  if (text.size() <= kMaxItemText) return {};
  return std::unexpected("menu error: a menu item's text is at most " + std::to_string(kMaxItemText) +
                         " bytes long, not " + std::to_string(text.size()));
}

// Makes and finds the menu objects of one call from what the page sent, on the main thread.
class ObjectMaker {
 public:
  // Lives for one command only: it borrows the call, but shares ownership of the table.
  ObjectMaker(MenuFamily& family, const Call& call, std::shared_ptr<ResourceTable> table)
      : family_(family), call_(call), table_(std::move(table)) {}

  ResourceTable& table() { return *table_; }

  // The object under rid when it is of this kind; the invalid-id error otherwise.
  Built lookup(std::uint32_t rid, ItemKind kind) {
    // An unknown id and an id of another kind give the same error, so a page cannot use a handle
    // under a kind it does not have.
    auto found = table_->get<MenuObject>(rid);
    if (!found || (*found)->kind() != kind) return std::unexpected(invalid_resource_id(rid));
    return *found;
  }

  // An object made by `new`: the options that its kind uses.
  Built make(ItemKind kind, const Fields& f) {
    // Checked ahead of everything else, because the Predefined case below dereferences the option.
    if (kind == ItemKind::Predefined && !f.item) {
      return std::unexpected("a `Predefined` menu item needs the `item` option");
    }
    std::vector<std::shared_ptr<MenuObject>> children;
    // Children are made before their container, so they draw their ids first: with the counter at
    // 1000, a submenu of two items gives them 1000 and 1001 and takes 1002 itself. For other kinds
    // the option is ignored.
    if ((kind == ItemKind::Menu || kind == ItemKind::Submenu) && f.items) {
      auto made = children_of(*f.items);
      if (!made) return std::unexpected(made.error());
      children = std::move(*made);
    }
    if (f.text) {
      if (auto ok = text_fits(*f.text); !ok) return std::unexpected(ok.error());
    }
    // Nothing that can be refused so far has used up an id for this object. It has no mirrors yet,
    // so its setup may be edited directly without telling anyone.
    auto object = std::make_shared<MenuObject>(kind, identify(f.id));
    auto& setup = object->edit_setup();
    setup.text = f.text.value_or("");
    setup.enabled = f.enabled.value_or(true);
    switch (kind) {
      case ItemKind::Menu:
        break;
      case ItemKind::Submenu:
        setup.kind = platform::MenuItemSetup::Kind::Submenu;
        break;
      case ItemKind::Predefined:
        // Replaces the empty text set above by the action's standard text when the page gave none.
        if (auto ok = make_standard(setup, *f.item, f.text); !ok) return std::unexpected(ok.error());
        break;
      case ItemKind::Check:
      case ItemKind::Icon:
      case ItemKind::MenuItem: {
        setup.kind = kind == ItemKind::Check  ? platform::MenuItemSetup::Kind::Check
                    : kind == ItemKind::Icon ? platform::MenuItemSetup::Kind::Icon
                                             : platform::MenuItemSetup::Kind::Plain;
        // The checked option counts only for a Check; for the two other kinds it is dropped
        // without an error.
        setup.checked = kind == ItemKind::Check && f.checked.value_or(false);
        if (auto ok = accelerate(setup, f.accelerator); !ok) return std::unexpected(ok.error());
        if (kind == ItemKind::Icon) {
          // An Icon made without the option gets the system icon named User, while an icon the
          // page did send may fail to convert and then fails the whole object.
          auto icon = to_icon(f.icon.value_or(IconValue{std::string("User")}));
          if (!icon) return std::unexpected(icon.error());
          setup.icon = std::move(*icon);
        }
        break;
      }
    }
    if (!children.empty()) {
      // The new object has no holder and no mirror, so insert only checks the bounds and links the
      // children; no native call is made. If it refuses, the object is destroyed and its children
      // forget it.
      if (auto ok = object->insert(std::move(children), 0); !ok) return std::unexpected("menu error: " + ok.error());
    }
    return object;
  }

  // The object a payload stands for: an existing one, or a new one built from it.
  Built from_payload(const Payload& p) {
    using Form = Payload::Form;
    const Fields& f = p.fields;
    switch (p.form) {
      case Form::Reference: {
        auto found = lookup(p.ref.rid, p.ref.kind);
        // The lookup comes first, so a stale id is reported as such even when the reference says
        // Menu. A live Menu is refused because its mirror is a native menu, with no native item
        // that another menu could take.
        if (found && p.ref.kind == ItemKind::Menu) return std::unexpected(std::string(kUnexpectedKind));
        return found;
      }
      case Form::Standard:
        return make(ItemKind::Predefined, f);
      case Form::Submenu:
        return make(ItemKind::Submenu, f);
      case Form::Check:
      case Form::Icon:
      case Form::Plain: {
        auto kind = p.form == Form::Check ? ItemKind::Check : p.form == Form::Icon ? ItemKind::Icon : ItemKind::MenuItem;
        auto made = make(kind, f);
        // Only these three forms register a handler, and only once the object exists, because the
        // channel is filed under its final id, which may have been generated.
        if (made && f.handler) family_.register_click((*made)->id(), *f.handler, call_);
        return made;
      }
    }
    return std::unexpected(std::string(kNoPayloadForm));
  }

  // Calls from_payload, which for a submenu comes back here through make, so nested items are
  // built from the inside out. The first failure ends the list. Two references to one object yield
  // it twice, and it then takes two places in the menu.
  std::expected<std::vector<std::shared_ptr<MenuObject>>, std::string> children_of(const std::vector<Payload>& items) {
    std::vector<std::shared_ptr<MenuObject>> out;
    for (const auto& payload : items) {
      auto made = from_payload(payload);
      if (!made) return std::unexpected(made.error());
      out.push_back(std::move(*made));
    }
    return out;
  }

  std::expected<platform::MenuIcon, std::string> to_icon(const IconValue& value) {
    // A bare string is the name of a system icon, not a path; it carries no pixels and skips the
    // checks below.
    if (const auto* name = std::get_if<std::string>(&value)) return platform::MenuIcon{.rgba = {}, .width = 0, .height = 0, .system_name = *name};
    auto image = to_image(family_.host(), call_.webview_label, std::get<ImageArg>(value));
    if (!image) return std::unexpected(image.error());
    const Bytes& rgba = (*image)->rgba();
    // Length first, since the pixel count below is only meaningful for whole pixels. An Image
    // keeps its bytes unchecked until it is used, so this is where a mismatch shows.
    if (rgba.size() % 4 != 0) {
      return std::unexpected("The length of the `rgba` argument (" + std::to_string(rgba.size()) +
                             ") isn't divisible by 4, making it impossible to interpret as 32bpp RGBA pixels.");
    }
    // Widened before multiplying: 65536 x 65536 would wrap to 0 in 32 bits and match an empty
    // buffer. For 16x16 the count is 256 pixels, or 1024 bytes; 1020 bytes pass the test above but
    // make only 255 pixels and are refused here.
    std::uint64_t expected = std::uint64_t{(*image)->width()} * (*image)->height();
    if (rgba.size() / 4 != expected) {
      return std::unexpected("The specified dimensions (" + std::to_string((*image)->width()) + "x" +
                             std::to_string((*image)->height()) +
                             ") don't match the number of pixels supplied by the `rgba` argument (" +
                             std::to_string(rgba.size() / 4) + "). For those dimensions, the expected pixel count is " +
                             std::to_string(expected) + ".");
    }
    return platform::MenuIcon{rgba, (*image)->width(), (*image)->height(), {}};
  }

  // Without text the setup is left as it is, which for a new one means no accelerator. Static,
  // because set_accelerator uses it with a setup of its own.
  static Parsed accelerate(platform::MenuItemSetup& setup, const std::optional<std::string>& text) {
    if (!text) return {};
    auto accelerator = parse_accelerator(*text);
    if (!accelerator) return std::unexpected(accelerator.error());
    setup.accelerator = std::move(*accelerator);
    return {};
  }

 private:
  std::string identify(const std::optional<std::string>& chosen) {
    // Drawn even when the page chose an id, so a named object uses up a number too: if the first
    // object made is named, the next unnamed one gets 1001.
    std::string generated = family_.next_id();
    return chosen.value_or(std::move(generated));
  }

  Parsed make_standard(platform::MenuItemSetup& setup, const StandardValue& value, const std::optional<std::string>& text) {
    setup.kind = platform::MenuItemSetup::Kind::Standard;
    setup.action = value.action;
    setup.text = text.value_or(std::string(standard_text(value.action)));
    setup.about = value.about.info;
    // The icon sits beside the rest of the about data because it arrives as the page sent it, by
    // name or as an image, and must be converted before the platform's form can hold it.
    if (value.about.icon) {
      auto icon = to_icon(*value.about.icon);
      if (!icon) return std::unexpected(icon.error());
      setup.about.icon = std::move(*icon);
    }
    return {};
  }

  MenuFamily& family_;
  const Call& call_;
  std::shared_ptr<ResourceTable> table_;
};

// --- Answers -----------------------------------------------------------------------------

using bridge::Answer;

// The handle a page keeps of an object: [rid, id], or for an item [rid, id, kind].
using Handle = std::expected<json::value, std::string>;

Handle menu_handle(ResourceTable& table, std::shared_ptr<MenuObject> object) {
  // Copied first, because the object is moved into the table on the next line.
  std::string id = object->id();
  auto rid = table.add(std::move(object));
  if (!rid) return std::unexpected(rid.error());
  return json::array{*rid, id};
}

Handle item_handle(ResourceTable& table, std::shared_ptr<MenuObject> object) {
  std::string id = object->id();
  auto kind = kind_name(object->kind());
  // The table shares ownership from here on, so an object that no menu holds stays alive under its
  // handle. When the table refuses the object, its error becomes the answer.
  auto rid = table.add(std::move(object));
  if (!rid) return std::unexpected(rid.error());
  return json::array{*rid, id, kind};
}

bool is_one_of(ItemKind kind, std::initializer_list<ItemKind> kinds) {
  return std::ranges::find(kinds, kind) != kinds.end();
}

constexpr std::initializer_list<ItemKind> kContainers{ItemKind::Menu, ItemKind::Submenu};

// The object a command works on, bound from "rid" and, when the command takes more than one
// kind, "kind": the kind is checked against those the command takes, then the object is
// looked up as that kind, before any later argument is read.
template <ItemKind... kinds>
struct Target {
  // How many argument keys a target takes from its command's row. A Container needs two, "rid" and
  // "kind"; a CheckItem needs only "rid", as its kind is settled by the type.
  static constexpr std::size_t kKeys = sizeof...(kinds) == 1 ? 1 : 2;

  static std::expected<Target, std::string> bind(Args& args, std::span<const std::string_view> keys, MenuFamily&,
                                                 ObjectMaker& b, const Call&) {
    auto rid = args.get<std::uint32_t>(keys[0]);
    if (!rid) return std::unexpected(std::move(rid.error()));
    // With a single kind this is the final value; with more it is overwritten by the kind the page
    // named.
    ItemKind kind = std::array{kinds...}[0];
    if constexpr (kKeys == 2) {
      auto named = args.get<ItemKind>(keys[1]);
      if (!named) return std::unexpected(std::move(named.error()));
      // A kind the command does not take is refused before the id is looked at. Naming a
      // Predefined item in set_enabled ends here, because Enabling does not list that kind.
      if (!is_one_of(*named, {kinds...})) return std::unexpected(std::string(kUnexpectedKind));
      kind = *named;
    }
    auto found = b.lookup(*rid, kind);
    if (!found) return std::unexpected(std::move(found.error()));
    return Target{std::move(*found)};
  }

  MenuObject* operator->() const { return object.get(); }

  std::shared_ptr<MenuObject> object;
};

using Container = Target<ItemKind::Menu, ItemKind::Submenu>;
using Texted = Target<ItemKind::MenuItem, ItemKind::Predefined, ItemKind::Submenu, ItemKind::Check, ItemKind::Icon>;
using Enabling = Target<ItemKind::MenuItem, ItemKind::Submenu, ItemKind::Check, ItemKind::Icon>;
using Accelerated = Target<ItemKind::MenuItem, ItemKind::Check, ItemKind::Icon>;
using CheckItem = Target<ItemKind::Check>;
using IconItem = Target<ItemKind::Icon>;
using MenuTarget = Target<ItemKind::Menu>;

Answer make_new(MenuFamily& family, ObjectMaker& b, const Call& call, ItemKind kind, std::optional<Fields> options,
                bridge::ChannelRef handler) {
  // Missing options mean defaults throughout: an enabled item with empty text. A Predefined item
  // still fails that way, as it has no action.
  auto object = b.make(kind, options.value_or(Fields{}));
  if (!object) return std::unexpected(std::move(object.error()));
  auto answer = menu_handle(b.table(), *object);
  // Registered only when the table took the object, so a failed `new` leaves no channel behind
  // under its id. The object is still held here because the id is read from it after the handle
  // was made.
  if (answer) family.register_click((*object)->id(), handler, call);
  return answer;
}

// Where append and prepend put their items; insert names a position.
enum class Where { End, Start };

// Every item is made or found before the menu changes, so that one call places all or none.
Answer place_at(ObjectMaker& b, const Container& menu, const std::vector<Payload>& items, std::size_t at) {
  auto children = b.children_of(items);
  if (!children) return std::unexpected(std::move(children.error()));
  // Passes the position on as it came; the menu moves one past the end back to the end. In a menu
  // of three items, position 10 puts the new ones from position 3 on.
  if (auto ok = menu->insert(std::move(*children), at); !ok) return std::unexpected("menu error: " + ok.error());
  return nullptr;
}

template <Where where>
Answer place(MenuFamily&, ObjectMaker& b, const Call&, Container menu, std::vector<Payload> items) {
  // Appending starts at the current number of children, and prepending at 0; in both cases the
  // items keep the order in which they were sent.
  return place_at(b, menu, items, where == Where::Start ? 0 : menu->children().size());
}

Answer insert(MenuFamily&, ObjectMaker& b, const Call&, Container menu, std::vector<Payload> items,
              std::uint32_t position) {
  return place_at(b, menu, items, position);
}

Answer remove(MenuFamily&, ObjectMaker& b, const Call&, Container menu, ItemRef ref) {
  auto item = b.lookup(ref.rid, ref.kind);
  if (!item) return std::unexpected(std::move(item.error()));
  const auto& children = menu->children();
  // Compares object identity, not menu ids, so two items with equal ids are not confused, and any
  // handle to the same object finds it. An object held in several places loses only the first of
  // them.
  auto found = std::ranges::find(children, *item);
  if (found == children.end())
    return std::unexpected("menu error: This menu item is not a child of this `Menu` or `Submenu`");
  menu->remove_at(static_cast<std::size_t>(found - children.begin()));
  return nullptr;
}

Answer remove_at(MenuFamily&, ObjectMaker& b, const Call&, Container menu, std::uint32_t position) {
  auto removed = menu->remove_at(position);
  // A position past the end is answered with null and is not an error.
  if (!removed) return nullptr;
  // The menu has let go of the item, so the entry made here is what keeps it alive for the page if
  // no other menu or handle does.
  return item_handle(b.table(), std::move(removed));
}

Answer items(MenuFamily&, ObjectMaker& b, const Call&, Container menu) {
  json::array out;
  for (const auto& child : menu->children()) {
    // Puts each child in the calling web view's table, so the page can work on items it has no
    // handle for yet. One refusal by the table fails the whole answer.
    auto handle = item_handle(b.table(), child);
    if (!handle) return std::unexpected(std::move(handle.error()));
    out.push_back(std::move(*handle));
  }
  return out;
}

Answer get(MenuFamily&, ObjectMaker& b, const Call&, Container menu, std::string id) {
  for (const auto& child : menu->children()) {
    // Looks at direct children only, not inside submenus. Ids that pages choose may repeat; the
    // first match from the top is the answer.
    if (child->id() == id) return item_handle(b.table(), child);
  }
  return nullptr;
}

Answer create_default(MenuFamily& family, ObjectMaker& b, const Call&) {
  const auto& context = family.host().context();
  // Writes the submenu as the payload a page would have sent, so that the default menu passes
  // through the same building steps and bounds as any other.
  auto submenu = [&](std::string text, std::optional<std::string> id, std::vector<StandardAction> actions) {
    std::vector<Payload> items;
    for (auto action : actions) {
      Payload p{Payload::Form::Standard, {}, {}};
      p.fields.item = StandardValue{action, {}};
      // Only About carries data of its own: the product name and version from the application's
      // context, with no icon.
      if (action == StandardAction::About) {
        p.fields.item->about.info.name = context.identity.product_name;
        p.fields.item->about.info.version = config::to_string(context.package.version);
      }
      items.push_back(std::move(p));
    }
    Payload p{Payload::Form::Submenu, {}, {}};
    p.fields.text = std::move(text);
    // Left empty for File and Edit, which then get generated ids; Window and Help have fixed ones
    // by which they can be found.
    p.fields.id = std::move(id);
    p.fields.items = std::move(items);
    return p;
  };
  using enum StandardAction;
  Fields menu;
  menu.items = std::vector<Payload>{
      submenu("File", std::nullopt, {CloseWindow, Quit}),
      submenu("Edit", std::nullopt, {Undo, Redo, Separator, Cut, Copy, Paste, SelectAll}),
      submenu("Window", "__host_window_menu__", {Minimize, Maximize, CloseWindow}),
      submenu("Help", "__host_help_menu__", {About}),
  };
  // Makes 13 standard items, 4 submenus and the Menu, 18 objects in all, so the id counter moves
  // on by 18. The total against the bound is 17, as the Menu does not count itself.
  auto object = b.make(ItemKind::Menu, menu);
  if (!object) return std::unexpected(std::move(object.error()));
  // The menu is only handed over: no window shows it until the page sets it as a window's or the
  // application's menu.
  return menu_handle(b.table(), std::move(*object));
}

Answer text(MenuFamily&, ObjectMaker&, const Call&, Texted item) {
  // For a standard item made without a text this is the text its action supplied.
  return json::value(item->setup().text);
}

Answer set_text(MenuFamily&, ObjectMaker&, const Call&, Texted item, std::string value) {
  // The same limit as at creation, tested before the item or its mirrors change.
  if (auto ok = text_fits(value); !ok) return std::unexpected(ok.error());
  item->set_text(std::move(value));
  return nullptr;
}

Answer is_enabled(MenuFamily&, ObjectMaker&, const Call&, Enabling item) {
  return json::value(item->setup().enabled);
}

Answer set_enabled(MenuFamily&, ObjectMaker&, const Call&, Enabling item, bool value) {
  item->set_enabled(value);
  return nullptr;
}

Answer set_accelerator(MenuFamily&, ObjectMaker&, const Call&, Accelerated item, std::optional<std::string> value) {
  // Parsed into a scratch setup, so that bad text leaves the item with the accelerator it had. A
  // null value leaves the scratch one empty, which removes the item's accelerator.
  platform::MenuItemSetup parsed;
  if (auto ok = ObjectMaker::accelerate(parsed, value); !ok) return std::unexpected(ok.error());
  item->set_accelerator(std::move(parsed.accelerator));
  return nullptr;
}

Answer is_checked(MenuFamily&, ObjectMaker&, const Call&, CheckItem item) {
  // Follows the user as well as the page, since choosing a Check flips this same state.
  return json::value(item->setup().checked);
}

Answer set_checked(MenuFamily&, ObjectMaker&, const Call&, CheckItem item, bool value) {
  item->set_checked(value);
  return nullptr;
}

Answer set_icon(MenuFamily&, ObjectMaker& b, const Call&, IconItem item, std::optional<IconValue> value) {
  // Null takes the icon away; this differs from `new`, where a missing icon means the default one.
  if (!value) {
    item->set_icon(std::nullopt);
    return nullptr;
  }
  // Converted in full before the item is touched, so a bad image leaves the old icon in place.
  auto icon = b.to_icon(*value);
  if (!icon) return std::unexpected(std::move(icon.error()));
  item->set_icon(std::move(*icon));
  return nullptr;
}

// The commands that show menus: the window named by "window", or the caller's. Empty when
// there is no such window.
std::string window_label(const Call& call, const std::optional<std::string>& named) {
  return named.value_or(call.window_label);
}

// Every argument is read before the kind is checked and the window looked up.
Answer popup_menu(MenuFamily& family, ObjectMaker& b, const Call& call, std::uint32_t rid, ItemKind kind,
                  std::optional<std::string> named, std::optional<Position> at) {
  if (!is_one_of(kind, kContainers)) return std::unexpected(std::string(kUnexpectedKind));
  auto* window = family.host().find_window(window_label(call, named));
  // A window that is gone is answered with null, even when the menu id is wrong too, because the
  // menu is looked up only afterwards.
  if (!window) return nullptr;
  auto menu = b.lookup(rid, kind);
  if (!menu) return std::unexpected(std::move(menu.error()));
  std::optional<platform::PhysicalPosition> point;
  if (at) {
    // Logical positions are scaled by the window's factor; physical ones are only rounded. At a
    // factor of 1.25, logical (33, 50) becomes 41.25 and 62.5, which round to (41, 63), as halves
    // go away from zero. Without a position the platform is given none.
    double scale = at->logical ? window->scale_factor() : 1.0;
    point = platform::PhysicalPosition{static_cast<std::int32_t>(std::lround(at->x * scale)),
                                       static_cast<std::int32_t>(std::lround(at->y * scale))};
  }
  std::shared_ptr<MenuObject> shown = *menu;
  if (shown->kind() == ItemKind::Submenu) {
    // A submenu pops up as the list it opens: a Menu of the same children.
    auto list = std::make_shared<MenuObject>(ItemKind::Menu, shown->id());
    // For as long as the list lives it counts as one more holder of these children; its destructor
    // takes those entries back.
    if (auto ok = list->insert(shown->children(), 0); !ok) return std::unexpected("menu error: " + ok.error());
    shown = std::move(list);
  }
  if (auto ok = family.popup(*window, std::move(shown), point); !ok) return std::unexpected("menu error: " + ok.error());
  return nullptr;
}

// The window is looked up before the menu.
Answer set_as_window_menu(MenuFamily& family, ObjectMaker& b, const Call& call, std::uint32_t rid,
                          std::optional<std::string> named) {
  auto* window = family.host().find_window(window_label(call, named));
  if (!window) return nullptr;
  auto menu = b.lookup(rid, ItemKind::Menu);
  if (!menu) return std::unexpected(std::move(menu.error()));
  auto previous = family.set_window_menu(*window, std::move(*menu));
  if (!previous) return std::unexpected("menu error: " + previous.error());
  // Null means that the window showed no menu before.
  if (!*previous) return nullptr;
  // The former menu goes into the caller's table, even if another web view made it, so the caller
  // can put it back later.
  return menu_handle(b.table(), std::move(*previous));
}

Answer set_as_app_menu(MenuFamily& family, ObjectMaker& b, const Call&, MenuTarget menu) {
  // The target took a plain "rid", since only a Menu fits here. What comes back is the former
  // application menu, even if some windows show a menu of their own.
  auto previous = family.set_app_menu(std::move(menu.object));
  if (!previous) return std::unexpected("menu error: " + previous.error());
  if (!*previous) return nullptr;
  return menu_handle(b.table(), std::move(*previous));
}

// These place a menu in the macOS application menu; there is nothing like it here.
Answer nothing_here(MenuFamily&, ObjectMaker&, const Call&, std::uint32_t) {
  // The id must be readable as a number but is not looked up, so an unknown one is answered with
  // null as well.
  return nullptr;
}

// Menus belong to the main thread: every object is made, read and changed there, with the
// calling web view's resource table at hand; the arguments are bound there too.
template <auto run, bridge::Key... keys>
Answer on_menus(MenuFamily& family, const Call& call, Args& args) {
  // The lambda borrows the call and the arguments by reference, which works because on_loop gives
  // back its answer and so has finished with them by then.
  return bridge::on_loop(family.host(), [&]() -> Answer {
    // Fetched on the main thread and not earlier, because the web view may have closed while the
    // command was waiting for its turn.
    auto table = family.host().webview_resources(call.webview_label);
    if (!table) return std::unexpected("the web view that asked is gone");
    ObjectMaker maker(family, call, std::move(table));
    // Reads the arguments in the order of the keys and stops at the first that fails, before the
    // command itself has run.
    return bridge::call_bound<run, keys...>(args, family, maker, call);
  });
}

// A command that shows a menu starts on the worker pool and waits for the main thread, which
// may stay in the menu's own loop for as long as the menu is open.
template <auto run, bridge::Key... keys>
constexpr bridge::Command<MenuFamily> row(std::string_view name, RunsOn runs_on = RunsOn::Loop) {
  return {name, runs_on, on_menus<run, keys...>};
}

}  // namespace

std::span<const bridge::Command<MenuFamily>> MenuFamily::commands() {
  // The keys of a row must follow the order of its function's parameters after the family, the
  // maker and the call. In "insert", "rid" and "kind" together bind the Container, then "items"
  // the payloads and "position" the number; a target of a single kind takes "rid" alone.
  static constexpr auto kCommands = std::to_array<bridge::Command<MenuFamily>>({
      row<make_new, "kind", "options", "handler">("new"),
      row<create_default>("create_default"),
      row<place<Where::End>, "rid", "kind", "items">("append"),
      row<place<Where::Start>, "rid", "kind", "items">("prepend"),
      row<insert, "rid", "kind", "items", "position">("insert"),
      row<remove, "rid", "kind", "item">("remove"),
      row<remove_at, "rid", "kind", "position">("remove_at"),
      row<items, "rid", "kind">("items"),
      row<get, "rid", "kind", "id">("get"),
      row<popup_menu, "rid", "kind", "window", "at">("popup", RunsOn::Workers),
      row<set_as_app_menu, "rid">("set_as_app_menu", RunsOn::Workers),
      row<set_as_window_menu, "rid", "window">("set_as_window_menu", RunsOn::Workers),
      row<text, "rid", "kind">("text"),
      row<set_text, "rid", "kind", "text">("set_text"),
      row<is_enabled, "rid", "kind">("is_enabled"),
      row<set_enabled, "rid", "kind", "enabled">("set_enabled"),
      row<set_accelerator, "rid", "kind", "accelerator">("set_accelerator"),
      row<is_checked, "rid">("is_checked"),
      row<set_checked, "rid", "checked">("set_checked"),
      row<set_icon, "rid", "icon">("set_icon"),
      row<nothing_here, "rid">("set_as_windows_menu_for_nsapp"),
      row<nothing_here, "rid">("set_as_help_menu_for_nsapp"),
  });
  // The table is static, so the span stays valid after the return.
  return kCommands;
}

}  // namespace valdrun::services
