// The commands of the `menu` family: reading their arguments (item kinds, options, the six
// forms of an item payload, icons, standard items), building objects from them, and
// answering with handles.
#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <variant>

#include "bridge/args.hpp"
#include "services/accelerator.hpp"
#include "services/image.hpp"
#include "services/menu.hpp"

namespace valdrun::services {

namespace {

using platform::StandardAction;

constexpr std::array<ItemKind, 6> kKinds{ItemKind::Menu,    ItemKind::MenuItem, ItemKind::Predefined,
                                         ItemKind::Submenu, ItemKind::Check,    ItemKind::Icon};

struct Standard {
  std::string_view name;
  StandardAction action;
  std::string_view text;  // used when the page gives none
};

// The standard items with the texts Windows gives them; "&" marks the mnemonic.
constexpr std::array<Standard, 17> kStandards{{
    {"Separator", StandardAction::Separator, ""},
    {"Copy", StandardAction::Copy, "&Copy"},
    {"Cut", StandardAction::Cut, "Cu&t"},
    {"Paste", StandardAction::Paste, "&Paste"},
    {"SelectAll", StandardAction::SelectAll, "Select &All"},
    {"Undo", StandardAction::Undo, "Undo"},
    {"Redo", StandardAction::Redo, "Redo"},
    {"Minimize", StandardAction::Minimize, "&Minimize"},
    {"Maximize", StandardAction::Maximize, "Ma&ximize"},
    {"Fullscreen", StandardAction::Fullscreen, "Toggle Full Screen"},
    {"Hide", StandardAction::Hide, "&Hide"},
    {"HideOthers", StandardAction::HideOthers, "Hide Others"},
    {"ShowAll", StandardAction::ShowAll, "Show All"},
    {"CloseWindow", StandardAction::CloseWindow, "Close"},
    {"Quit", StandardAction::Quit, "&Exit"},
    {"About", StandardAction::About, "&About"},
    {"Services", StandardAction::Services, "Services"},
}};

const Standard& standard(StandardAction action) {
  for (const auto& s : kStandards) {
    if (s.action == action) return s;
  }
  return kStandards.front();
}

constexpr std::array<std::string_view, 57> kSystemIcons{
    "Add", "Advanced", "Bluetooth", "Bookmarks", "Caution", "ColorPanel", "ColumnView", "Computer",
    "EnterFullScreen", "Everyone", "ExitFullScreen", "FlowView", "Folder", "FolderBurnable", "FolderSmart",
    "FollowLinkFreestanding", "FontPanel", "GoLeft", "GoRight", "Home", "IChatTheater", "IconView", "Info",
    "InvalidDataFreestanding", "LeftFacingTriangle", "ListView", "LockLocked", "LockUnlocked", "MenuMixedState",
    "MenuOnState", "MobileMe", "MultipleDocuments", "Network", "Path", "PreferencesGeneral", "QuickLook",
    "RefreshFreestanding", "Refresh", "Remove", "RevealFreestanding", "RightFacingTriangle", "Share", "Slideshow",
    "SmartBadge", "StatusAvailable", "StatusNone", "StatusPartiallyAvailable", "StatusUnavailable",
    "StopProgressFreestanding", "StopProgress", "TrashEmpty", "TrashFull", "User", "UserAccounts", "UserGroup",
    "UserGuest"};

constexpr std::string_view kNoPayloadForm = "data matched no form of a menu item payload";

// --- What the page sends -----------------------------------------------------------------

// A system icon by name, or an image.
using IconValue = std::variant<std::string, ImageArg>;

struct AboutValue {
  platform::AboutInfo info;  // without the icon, which is resolved when built
  std::optional<ImageArg> icon;
};

struct StandardValue {
  StandardAction action = StandardAction::Separator;
  AboutValue about;
};

struct Payload;

// The options of `new` and the object forms of an item payload share their keys.
struct Fields {
  std::optional<std::string> id, text, accelerator;
  std::optional<bool> enabled, checked;
  std::optional<StandardValue> item;
  std::optional<IconValue> icon;
  std::optional<std::vector<Payload>> items;
  std::optional<bridge::ChannelRef> handler;
};

struct ItemRef {
  std::uint32_t rid = 0;
  ItemKind kind = ItemKind::Menu;
};

struct Payload {
  enum class Form { Reference, Standard, Check, Submenu, Icon, Plain } form = Form::Plain;
  ItemRef ref;
  Fields fields;
};

using Parsed = std::expected<void, std::string>;

std::expected<ItemKind, std::string> read_kind(const json::value& v) {
  if (!v.is_string()) return std::unexpected(bridge::invalid_type(v, "a menu item kind"));
  for (auto kind : kKinds) {
    if (v.get_string() == kind_name(kind)) return kind;
  }
  return std::unexpected("unknown variant `" + std::string(v.get_string()) +
                         "`, expected one of `Menu`, `MenuItem`, `Predefined`, `Submenu`, `Check`, `Icon`");
}

std::expected<IconValue, std::string> read_icon(const json::value& v) {
  if (v.is_string()) {
    for (auto name : kSystemIcons) {
      if (v.get_string() == name) return IconValue{std::string(name)};
    }
  }
  auto image = bridge::ArgType<ImageArg>::from(v);
  if (!image) return std::unexpected(image.error());
  return IconValue{std::move(*image)};
}

// One optional key of an object: absent and null leave it unset.
template <typename T, typename Read>
Parsed read_field(const json::object& object, std::string_view key, std::optional<T>& out, Read read) {
  const json::value* v = object.if_contains(key);
  if (!v || v->is_null()) return {};
  auto value = read(*v);
  if (!value) return std::unexpected("`" + std::string(key) + "`: " + value.error());
  out = std::move(*value);
  return {};
}

template <typename T>
Parsed read_field(const json::object& object, std::string_view key, std::optional<T>& out) {
  return read_field(object, key, out, [](const json::value& v) { return bridge::ArgType<T>::from(v); });
}

std::expected<AboutValue, std::string> read_about(const json::value& v) {
  AboutValue about;
  if (v.is_null()) return about;
  if (!v.is_object()) return std::unexpected(bridge::invalid_type(v, "the about information"));
  const auto& o = v.get_object();
  auto& info = about.info;
  const std::pair<std::string_view, std::optional<std::string>*> texts[] = {
      {"name", &info.name},           {"version", &info.version},   {"shortVersion", &info.short_version},
      {"comments", &info.comments},   {"copyright", &info.copyright}, {"license", &info.license},
      {"website", &info.website},     {"websiteLabel", &info.website_label}, {"credits", &info.credits}};
  for (auto [key, field] : texts) {
    if (auto ok = read_field(o, key, *field); !ok) return std::unexpected(ok.error());
  }
  std::optional<std::vector<std::string>> authors;
  auto read_authors = [](const json::value& list) -> std::expected<std::vector<std::string>, std::string> {
    if (!list.is_array()) return std::unexpected(bridge::invalid_type(list, "a sequence"));
    std::vector<std::string> out;
    for (const auto& author : list.get_array()) {
      auto text = bridge::ArgType<std::string>::from(author);
      if (!text) return std::unexpected(text.error());
      out.push_back(std::move(*text));
    }
    return out;
  };
  if (auto ok = read_field(o, "authors", authors, read_authors); !ok) return std::unexpected(ok.error());
  info.authors = authors.value_or(std::vector<std::string>{});
  if (auto ok = read_field(o, "icon", about.icon); !ok) return std::unexpected(ok.error());
  return about;
}

std::expected<StandardValue, std::string> read_standard(const json::value& v) {
  if (v.is_string()) {
    for (const auto& s : kStandards) {
      if (v.get_string() == s.name) return StandardValue{s.action, {}};
    }
    return std::unexpected("unknown standard menu item `" + std::string(v.get_string()) + "`");
  }
  if (v.is_object() && v.get_object().size() == 1 && v.get_object().contains("About")) {
    auto about = read_about(v.get_object().at("About"));
    if (!about) return std::unexpected(about.error());
    return StandardValue{StandardAction::About, std::move(*about)};
  }
  return std::unexpected(bridge::invalid_type(v, "a standard menu item"));
}

std::expected<std::vector<Payload>, std::string> read_payloads(const json::value& v);

// Stops at the first field that fails, so the page hears of that one.
Parsed read_fields(const json::object& o, Fields& f) {
  if (auto ok = read_field(o, "id", f.id); !ok) return ok;
  if (auto ok = read_field(o, "text", f.text); !ok) return ok;
  if (auto ok = read_field(o, "enabled", f.enabled); !ok) return ok;
  if (auto ok = read_field(o, "checked", f.checked); !ok) return ok;
  if (auto ok = read_field(o, "accelerator", f.accelerator); !ok) return ok;
  if (auto ok = read_field(o, "item", f.item, read_standard); !ok) return ok;
  if (auto ok = read_field(o, "icon", f.icon, read_icon); !ok) return ok;
  if (auto ok = read_field(o, "items", f.items, read_payloads); !ok) return ok;
  return read_field(o, "handler", f.handler);
}

// The first of the six forms that fits; keys a form does not name are ignored.
std::optional<Payload> read_payload(const json::value& v) {
  if (v.is_array()) {
    const auto& a = v.get_array();
    if (a.size() != 2) return std::nullopt;
    auto rid = bridge::ArgType<std::uint32_t>::from(a[0]);
    auto kind = read_kind(a[1]);
    if (!rid || !kind) return std::nullopt;
    return Payload{Payload::Form::Reference, {*rid, *kind}, {}};
  }
  if (!v.is_object()) return std::nullopt;
  const auto& o = v.get_object();
  // Each form reads only its own keys, so a bad value under another form's key is no matter.
  auto fits = [&](std::initializer_list<std::string_view> required, std::initializer_list<std::string_view> optional,
                  Fields& f) {
    for (auto key : required) {
      const json::value* value = o.if_contains(key);
      if (!value || value->is_null()) return false;
    }
    json::object mine;
    for (auto list : {required, optional}) {
      for (auto key : list) {
        if (const json::value* value = o.if_contains(key)) mine[key] = *value;
      }
    }
    return read_fields(mine, f).has_value();
  };
  Payload p;
  using Form = Payload::Form;
  if (fits({"item"}, {"text"}, p.fields)) return p.form = Form::Standard, p;
  if (p = {}; fits({"text", "checked"}, {"id", "enabled", "accelerator", "handler"}, p.fields))
    return p.form = Form::Check, p;
  if (p = {}; fits({"text", "items"}, {"id", "enabled"}, p.fields)) return p.form = Form::Submenu, p;
  if (p = {}; fits({"text", "icon"}, {"id", "enabled", "accelerator", "handler"}, p.fields))
    return p.form = Form::Icon, p;
  if (p = {}; fits({"text"}, {"id", "enabled", "accelerator", "handler"}, p.fields)) return p.form = Form::Plain, p;
  return std::nullopt;
}

std::expected<std::vector<Payload>, std::string> read_payloads(const json::value& v) {
  if (!v.is_array()) return std::unexpected(bridge::invalid_type(v, "a sequence"));
  std::vector<Payload> out;
  for (const auto& element : v.get_array()) {
    auto payload = read_payload(element);
    if (!payload) return std::unexpected(std::string(kNoPayloadForm));
    out.push_back(std::move(*payload));
  }
  return out;
}

}  // namespace

}  // namespace valdrun::services

namespace valdrun::bridge {

template <>
struct ArgType<services::ItemKind> {
  static std::expected<services::ItemKind, std::string> from(const json::value& v) { return services::read_kind(v); }
};
template <>
struct ArgType<services::Fields> {
  static std::expected<services::Fields, std::string> from(const json::value& v) {
    if (!v.is_object()) return std::unexpected(invalid_type(v, "the options of a menu object"));
    services::Fields fields;
    if (auto ok = services::read_fields(v.get_object(), fields); !ok) return std::unexpected(ok.error());
    return fields;
  }
};
template <>
struct ArgType<std::vector<services::Payload>> {
  static std::expected<std::vector<services::Payload>, std::string> from(const json::value& v) {
    return services::read_payloads(v);
  }
};
template <>
struct ArgType<services::IconValue> {
  static std::expected<services::IconValue, std::string> from(const json::value& v) { return services::read_icon(v); }
};
template <>
struct ArgType<services::ItemRef> {
  static std::expected<services::ItemRef, std::string> from(const json::value& v) {
    auto payload = services::read_payload(v);
    if (!v.is_array() || !payload) return std::unexpected(invalid_type(v, "an item reference [rid, kind]"));
    return payload->ref;
  }
};

}  // namespace valdrun::bridge

namespace valdrun::services {

namespace {

// A position as the page gives it: physical pixels, or logical ones still to be scaled.
struct Position {
  bool logical = false;
  double x = 0;
  double y = 0;
};

}  // namespace

}  // namespace valdrun::services

namespace valdrun::bridge {

template <>
struct ArgType<services::Position> {
  static std::expected<services::Position, std::string> from(const json::value& v) {
    constexpr std::string_view expected = "a position: {\"Physical\": {x, y}} or {\"Logical\": {x, y}}";
    if (!v.is_object() || v.get_object().size() != 1) return std::unexpected(invalid_type(v, expected));
    const auto& [key, point] = *v.get_object().begin();
    bool logical = key == "Logical";
    if ((!logical && key != "Physical") || !point.is_object()) return std::unexpected(invalid_type(v, expected));
    const json::value* x = point.get_object().if_contains("x");
    const json::value* y = point.get_object().if_contains("y");
    if (!x || !y) return std::unexpected(invalid_type(v, expected));
    if (logical) {
      auto lx = ArgType<double>::from(*x);
      auto ly = ArgType<double>::from(*y);
      if (!lx || !ly) return std::unexpected(!lx ? lx.error() : ly.error());
      return services::Position{true, *lx, *ly};
    }
    auto px = ArgType<std::int32_t>::from(*x);
    auto py = ArgType<std::int32_t>::from(*y);
    if (!px || !py) return std::unexpected(!px ? px.error() : py.error());
    return services::Position{false, static_cast<double>(*px), static_cast<double>(*py)};
  }
};

}  // namespace valdrun::bridge

namespace valdrun::services {

namespace {

using Built = std::expected<std::shared_ptr<MenuObject>, std::string>;

Parsed text_fits(const std::string& text) {
  if (text.size() <= kMaxItemText) return {};
  return std::unexpected("menu error: a menu item's text is at most " + std::to_string(kMaxItemText) +
                         " bytes long, not " + std::to_string(text.size()));
}

// Builds objects from what the page sent, on the main thread, for one call.
class Builder {
 public:
  Builder(MenuFamily& family, const bridge::Call& call, std::shared_ptr<ResourceTable> table)
      : family_(family), call_(call), table_(std::move(table)) {}

  ResourceTable& table() { return *table_; }

  // The object under rid when it is of this kind; the invalid-id error otherwise.
  Built lookup(std::uint32_t rid, ItemKind kind) {
    auto found = table_->get<MenuObject>(rid);
    if (!found || (*found)->kind() != kind) return std::unexpected(invalid_resource_id(rid));
    return *found;
  }

  // An object made by `new`: the options that its kind uses.
  Built make(ItemKind kind, const Fields& f) {
    if (kind == ItemKind::Predefined && !f.item) {
      return std::unexpected("a `Predefined` menu item needs the `item` option");
    }
    std::vector<std::shared_ptr<MenuObject>> children;
    if ((kind == ItemKind::Menu || kind == ItemKind::Submenu) && f.items) {
      auto made = children_of(*f.items);
      if (!made) return std::unexpected(made.error());
      children = std::move(*made);
    }
    if (f.text) {
      if (auto ok = text_fits(*f.text); !ok) return std::unexpected(ok.error());
    }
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
        if (auto ok = make_standard(setup, *f.item, f.text); !ok) return std::unexpected(ok.error());
        break;
      case ItemKind::Check:
      case ItemKind::Icon:
      case ItemKind::MenuItem: {
        setup.kind = kind == ItemKind::Check  ? platform::MenuItemSetup::Kind::Check
                    : kind == ItemKind::Icon ? platform::MenuItemSetup::Kind::Icon
                                             : platform::MenuItemSetup::Kind::Plain;
        setup.checked = kind == ItemKind::Check && f.checked.value_or(false);
        if (auto ok = accelerate(setup, f.accelerator); !ok) return std::unexpected(ok.error());
        if (kind == ItemKind::Icon) {
          auto icon = to_icon(f.icon.value_or(IconValue{std::string("User")}));
          if (!icon) return std::unexpected(icon.error());
          setup.icon = std::move(*icon);
        }
        break;
      }
    }
    if (!children.empty()) {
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
        if (made && f.handler) family_.register_click((*made)->id(), *f.handler, call_);
        return made;
      }
    }
    return std::unexpected(std::string(kNoPayloadForm));
  }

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
    if (const auto* name = std::get_if<std::string>(&value)) return platform::MenuIcon{.rgba = {}, .width = 0, .height = 0, .system_name = *name};
    auto image = to_image(family_.host(), call_.webview_label, std::get<ImageArg>(value));
    if (!image) return std::unexpected(image.error());
    const Bytes& rgba = (*image)->rgba();
    if (rgba.size() % 4 != 0) {
      return std::unexpected("The length of the `rgba` argument (" + std::to_string(rgba.size()) +
                             ") isn't divisible by 4, making it impossible to interpret as 32bpp RGBA pixels.");
    }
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

  static Parsed accelerate(platform::MenuItemSetup& setup, const std::optional<std::string>& text) {
    if (!text) return {};
    auto accelerator = parse_accelerator(*text);
    if (!accelerator) return std::unexpected(accelerator.error());
    setup.accelerator = std::move(*accelerator);
    return {};
  }

 private:
  std::string identify(const std::optional<std::string>& chosen) {
    std::string generated = family_.next_id();
    return chosen.value_or(std::move(generated));
  }

  Parsed make_standard(platform::MenuItemSetup& setup, const StandardValue& value, const std::optional<std::string>& text) {
    setup.kind = platform::MenuItemSetup::Kind::Standard;
    setup.action = value.action;
    setup.text = text.value_or(std::string(standard(value.action).text));
    setup.about = value.about.info;
    if (value.about.icon) {
      auto icon = to_icon(*value.about.icon);
      if (!icon) return std::unexpected(icon.error());
      setup.about.icon = std::move(*icon);
    }
    return {};
  }

  MenuFamily& family_;
  const bridge::Call& call_;
  std::shared_ptr<ResourceTable> table_;
};

// --- Answers -----------------------------------------------------------------------------

using Answer = std::expected<json::value, std::string>;

Answer menu_handle(ResourceTable& table, std::shared_ptr<MenuObject> object) {
  std::string id = object->id();
  auto rid = table.add(std::move(object));
  if (!rid) return std::unexpected(rid.error());
  return json::array{*rid, id};
}

Answer item_handle(ResourceTable& table, std::shared_ptr<MenuObject> object) {
  std::string id = object->id();
  auto kind = kind_name(object->kind());
  auto rid = table.add(std::move(object));
  if (!rid) return std::unexpected(rid.error());
  return json::array{*rid, id, kind};
}

bool is_one_of(ItemKind kind, std::initializer_list<ItemKind> kinds) {
  return std::ranges::find(kinds, kind) != kinds.end();
}

// Reads an argument or returns its error from the enclosing Answer function.
#define READ(var, expr)                                 \
  auto var = (expr);                                    \
  if (!var) return std::unexpected(std::move(var.error()))

// The target of a command that takes "rid" and "kind": checked against the kinds the command
// takes, then looked up as that kind.
Built target(Builder& b, const bridge::Args& args, std::initializer_list<ItemKind> kinds) {
  READ(rid, args.get<std::uint32_t>("rid"));
  READ(kind, args.get<ItemKind>("kind"));
  if (!is_one_of(*kind, kinds)) return std::unexpected(std::string(kUnexpectedKind));
  return b.lookup(*rid, *kind);
}

constexpr std::initializer_list<ItemKind> kContainers{ItemKind::Menu, ItemKind::Submenu};
constexpr std::initializer_list<ItemKind> kTexts{ItemKind::MenuItem, ItemKind::Predefined, ItemKind::Submenu,
                                                 ItemKind::Check, ItemKind::Icon};
constexpr std::initializer_list<ItemKind> kEnables{ItemKind::MenuItem, ItemKind::Submenu, ItemKind::Check,
                                                   ItemKind::Icon};
constexpr std::initializer_list<ItemKind> kAccelerated{ItemKind::MenuItem, ItemKind::Check, ItemKind::Icon};

Answer make_new(MenuFamily& family, Builder& b, const bridge::Args& args, const bridge::Call& call) {
  READ(kind, args.get<ItemKind>("kind"));
  READ(options, args.get_optional<Fields>("options"));
  READ(handler, args.get<bridge::ChannelRef>("handler"));
  READ(object, b.make(*kind, options->value_or(Fields{})));
  auto answer = menu_handle(b.table(), *object);
  if (answer) family.register_click((*object)->id(), *handler, call);
  return answer;
}

Answer place(Builder& b, const bridge::Args& args, std::string_view command) {
  READ(menu, target(b, args, kContainers));
  READ(items, args.get<std::vector<Payload>>("items"));
  std::size_t at = command == "prepend" ? 0 : (*menu)->children().size();
  if (command == "insert") {
    READ(position, args.get<std::uint32_t>("position"));
    at = *position;
  }
  // Every item is made or found before the menu changes, so that one call places all or none.
  READ(children, b.children_of(*items));
  if (auto ok = (*menu)->insert(std::move(*children), at); !ok) return std::unexpected("menu error: " + ok.error());
  return nullptr;
}

Answer remove(Builder& b, const bridge::Args& args) {
  READ(menu, target(b, args, kContainers));
  READ(ref, args.get<ItemRef>("item"));
  READ(item, b.lookup(ref->rid, ref->kind));
  const auto& children = (*menu)->children();
  auto found = std::ranges::find(children, *item);
  if (found == children.end())
    return std::unexpected("menu error: This menu item is not a child of this `Menu` or `Submenu`");
  (*menu)->remove_at(static_cast<std::size_t>(found - children.begin()));
  return nullptr;
}

Answer remove_at(Builder& b, const bridge::Args& args) {
  READ(menu, target(b, args, kContainers));
  READ(position, args.get<std::uint32_t>("position"));
  auto removed = (*menu)->remove_at(*position);
  if (!removed) return nullptr;
  return item_handle(b.table(), std::move(removed));
}

Answer items(Builder& b, const bridge::Args& args) {
  READ(menu, target(b, args, kContainers));
  json::array out;
  for (const auto& child : (*menu)->children()) {
    READ(handle, item_handle(b.table(), child));
    out.push_back(std::move(*handle));
  }
  return out;
}

Answer get(Builder& b, const bridge::Args& args) {
  READ(menu, target(b, args, kContainers));
  READ(id, args.get<std::string>("id"));
  for (const auto& child : (*menu)->children()) {
    if (child->id() == *id) return item_handle(b.table(), child);
  }
  return nullptr;
}

Answer create_default(MenuFamily& family, Builder& b) {
  const auto& context = family.host().context();
  auto submenu = [&](std::string text, std::optional<std::string> id, std::vector<StandardAction> actions) {
    std::vector<Payload> items;
    for (auto action : actions) {
      Payload p{Payload::Form::Standard, {}, {}};
      p.fields.item = StandardValue{action, {}};
      if (action == StandardAction::About) {
        p.fields.item->about.info.name = context.identity.product_name;
        p.fields.item->about.info.version = config::to_string(context.package.version);
      }
      items.push_back(std::move(p));
    }
    Payload p{Payload::Form::Submenu, {}, {}};
    p.fields.text = std::move(text);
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
  READ(object, b.make(ItemKind::Menu, menu));
  return menu_handle(b.table(), std::move(*object));
}

Answer text(Builder& b, const bridge::Args& args) {
  READ(item, target(b, args, kTexts));
  return json::value((*item)->setup().text);
}

Answer set_text(Builder& b, const bridge::Args& args) {
  READ(item, target(b, args, kTexts));
  READ(value, args.get<std::string>("text"));
  if (auto ok = text_fits(*value); !ok) return std::unexpected(ok.error());
  (*item)->set_text(std::move(*value));
  return nullptr;
}

Answer is_enabled(Builder& b, const bridge::Args& args) {
  READ(item, target(b, args, kEnables));
  return json::value((*item)->setup().enabled);
}

Answer set_enabled(Builder& b, const bridge::Args& args) {
  READ(item, target(b, args, kEnables));
  READ(value, args.get<bool>("enabled"));
  (*item)->set_enabled(*value);
  return nullptr;
}

Answer set_accelerator(Builder& b, const bridge::Args& args) {
  READ(item, target(b, args, kAccelerated));
  READ(value, args.get_optional<std::string>("accelerator"));
  platform::MenuItemSetup parsed;
  if (auto ok = Builder::accelerate(parsed, *value); !ok) return std::unexpected(ok.error());
  (*item)->set_accelerator(std::move(parsed.accelerator));
  return nullptr;
}

Answer is_checked(Builder& b, const bridge::Args& args) {
  READ(rid, args.get<std::uint32_t>("rid"));
  READ(item, b.lookup(*rid, ItemKind::Check));
  return json::value((*item)->setup().checked);
}

Answer set_checked(Builder& b, const bridge::Args& args) {
  READ(rid, args.get<std::uint32_t>("rid"));
  READ(item, b.lookup(*rid, ItemKind::Check));
  READ(value, args.get<bool>("checked"));
  (*item)->set_checked(*value);
  return nullptr;
}

Answer set_icon(Builder& b, const bridge::Args& args) {
  READ(rid, args.get<std::uint32_t>("rid"));
  READ(item, b.lookup(*rid, ItemKind::Icon));
  READ(icon_value, args.get_optional<IconValue>("icon"));
  if (!*icon_value) {
    (*item)->set_icon(std::nullopt);
    return nullptr;
  }
  READ(icon, b.to_icon(**icon_value));
  (*item)->set_icon(std::move(*icon));
  return nullptr;
}

// The commands that show menus: the window named by "window", or the caller's. Empty when
// there is no such window.
std::string window_label(const bridge::Call& call, const std::optional<std::string>& named) {
  return named.value_or(call.window_label);
}

Answer popup(MenuFamily& family, Builder& b, const bridge::Args& args, const bridge::Call& call) {
  READ(rid, args.get<std::uint32_t>("rid"));
  READ(kind, args.get<ItemKind>("kind"));
  READ(named, args.get_optional<std::string>("window"));
  READ(at, args.get_optional<Position>("at"));
  if (!is_one_of(*kind, kContainers)) return std::unexpected(std::string(kUnexpectedKind));
  auto* window = family.host().find_window(window_label(call, *named));
  if (!window) return nullptr;
  READ(menu, b.lookup(*rid, *kind));
  std::optional<platform::PhysicalPosition> point;
  if (*at) {
    double scale = (*at)->logical ? window->scale_factor() : 1.0;
    point = platform::PhysicalPosition{static_cast<std::int32_t>(std::lround((*at)->x * scale)),
                                       static_cast<std::int32_t>(std::lround((*at)->y * scale))};
  }
  std::shared_ptr<MenuObject> shown = *menu;
  if (shown->kind() == ItemKind::Submenu) {
    // A submenu pops up as the list it opens: a Menu of the same children.
    auto list = std::make_shared<MenuObject>(ItemKind::Menu, shown->id());
    if (auto ok = list->insert(shown->children(), 0); !ok) return std::unexpected("menu error: " + ok.error());
    shown = std::move(list);
  }
  if (auto ok = family.popup(*window, std::move(shown), point); !ok) return std::unexpected("menu error: " + ok.error());
  return nullptr;
}

Answer set_as_window_menu(MenuFamily& family, Builder& b, const bridge::Args& args, const bridge::Call& call) {
  READ(rid, args.get<std::uint32_t>("rid"));
  READ(named, args.get_optional<std::string>("window"));
  auto* window = family.host().find_window(window_label(call, *named));
  if (!window) return nullptr;
  READ(menu, b.lookup(*rid, ItemKind::Menu));
  auto previous = family.set_window_menu(*window, std::move(*menu));
  if (!previous) return std::unexpected("menu error: " + previous.error());
  if (!*previous) return nullptr;
  return menu_handle(b.table(), std::move(*previous));
}

Answer set_as_app_menu(MenuFamily& family, Builder& b, const bridge::Args& args) {
  READ(rid, args.get<std::uint32_t>("rid"));
  READ(menu, b.lookup(*rid, ItemKind::Menu));
  auto previous = family.set_app_menu(std::move(*menu));
  if (!previous) return std::unexpected("menu error: " + previous.error());
  if (!*previous) return nullptr;
  return menu_handle(b.table(), std::move(*previous));
}

Answer nothing_here(const bridge::Args& args) {
  // These place a menu in the macOS application menu; there is nothing like it here.
  READ(rid, args.get<std::uint32_t>("rid"));
  return nullptr;
}

#undef READ

using Command = std::function<Answer(MenuFamily&, Builder&, const bridge::Args&, const bridge::Call&)>;

template <typename F>
Command plain(F f) {
  return [f](MenuFamily&, Builder& b, const bridge::Args& args, const bridge::Call&) { return f(b, args); };
}

struct CommandEntry {
  Command run;
  bool on_workers = false;  // shows a menu: from the worker pool, waiting for the main thread
};

const std::map<std::string, CommandEntry, std::less<>>& commands() {
  static const std::map<std::string, CommandEntry, std::less<>> table{
      {"new", {make_new}},
      {"create_default", {[](MenuFamily& f, Builder& b, const bridge::Args&, const bridge::Call&) {
         return create_default(f, b);
       }}},
      {"append", {[](MenuFamily&, Builder& b, const bridge::Args& a, const bridge::Call&) { return place(b, a, "append"); }}},
      {"prepend", {[](MenuFamily&, Builder& b, const bridge::Args& a, const bridge::Call&) { return place(b, a, "prepend"); }}},
      {"insert", {[](MenuFamily&, Builder& b, const bridge::Args& a, const bridge::Call&) { return place(b, a, "insert"); }}},
      {"remove", {plain(remove)}},
      {"remove_at", {plain(remove_at)}},
      {"items", {plain(items)}},
      {"get", {plain(get)}},
      {"popup", {popup, true}},
      {"set_as_app_menu", {[](MenuFamily& f, Builder& b, const bridge::Args& a, const bridge::Call&) {
                             return set_as_app_menu(f, b, a);
                           },
                           true}},
      {"set_as_window_menu", {set_as_window_menu, true}},
      {"text", {plain(text)}},
      {"set_text", {plain(set_text)}},
      {"is_enabled", {plain(is_enabled)}},
      {"set_enabled", {plain(set_enabled)}},
      {"set_accelerator", {plain(set_accelerator)}},
      {"is_checked", {plain(is_checked)}},
      {"set_checked", {plain(set_checked)}},
      {"set_icon", {plain(set_icon)}},
      {"set_as_windows_menu_for_nsapp", {plain([](Builder&, const bridge::Args& a) { return nothing_here(a); })}},
      {"set_as_help_menu_for_nsapp", {plain([](Builder&, const bridge::Args& a) { return nothing_here(a); })}},
  };
  return table;
}

}  // namespace

bool MenuFamily::handle(bridge::Call& call) {
  auto found = commands().find(call.command);
  if (found == commands().end()) return false;
  auto run = [this, &entry = found->second](const bridge::Call& call) {
    // Menus belong to the main thread: every object is made, read and changed there.
    auto answered = host_.run_on_main([&]() -> Answer {
      auto table = host_.webview_resources(call.webview_label);
      if (!table) return std::unexpected("the web view that asked is gone");
      Builder builder(*this, call, std::move(table));
      return entry.run(*this, builder, bridge::Args(call), call);
    });
    if (!answered) return call.responder.fail(answered.error());
    if (!*answered) return call.responder.fail(answered->error());
    call.responder.ok(**answered);
  };
  if (found->second.on_workers) {
    host_.spawn([run, call = std::move(call)] { run(call); });
  } else {
    run(call);
  }
  return true;
}

}  // namespace valdrun::services
