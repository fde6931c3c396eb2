#include "services/menu_payloads.hpp"

#include <algorithm>
#include <array>

namespace valdrun::services {

namespace {

using platform::StandardAction;

// One row serves both directions: read_standard goes from name to action, standard_text from
// action to text.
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


using Parsed = std::expected<void, std::string>;

std::expected<ItemKind, std::string> read_kind(const json::value& v) {
  if (!v.is_string()) return std::unexpected(bridge::invalid_type(v, "a menu item kind"));
  auto kind = kItemKinds.find(v.get_string());
  if (!kind) return std::unexpected(kItemKinds.unknown(v.get_string()));
  return *kind;
}

std::expected<IconValue, std::string> read_icon(const json::value& v) {
  if (v.is_string()) {
    // A known name wins over any reading as an image. A string that matches none falls through to
    // the image reader, so the error the page sees is then that reader's.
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
  // On absent or null, `out` keeps what it held rather than being cleared, so callers pass fields
  // that are still unset.
  const json::value* v = object.if_contains(key);
  if (!v || v->is_null()) return {};
  auto value = read(*v);
  // Each level puts its key in front, so nested errors read as a path. If the string reader
  // refuses the 5 in {"item": {"About": {"name": 5}}}, the options reader reports "`item`: `name`:
  // " and then the reason; "About" adds no step of its own.
  if (!value) return std::unexpected("`" + std::string(key) + "`: " + value.error());
  out = std::move(*value);
  return {};
}

template <typename T>
Parsed read_field(const json::object& object, std::string_view key, std::optional<T>& out) {
  return read_field(object, key, out, [](const json::value& v) { return bridge::ArgType<T>::from(v); });
}

// Null gives empty information, so {"About": null} reads the same as the plain string "About".
std::expected<AboutValue, std::string> read_about(const json::value& v) {
  AboutValue about;
  if (v.is_null()) return about;
  if (!v.is_object()) return std::unexpected(bridge::invalid_type(v, "the about information"));
  const auto& o = v.get_object();
  auto& info = about.info;
  // Pairs each key with the address of the field it fills, so one loop can read them all. The
  // addresses point into `about`, which lives until the function returns.
  const std::pair<std::string_view, std::optional<std::string>*> texts[] = {
      {"name", &info.name},           {"version", &info.version},   {"shortVersion", &info.short_version},
      {"comments", &info.comments},   {"copyright", &info.copyright}, {"license", &info.license},
      {"website", &info.website},     {"websiteLabel", &info.website_label}, {"credits", &info.credits}};
  for (auto [key, field] : texts) {
    if (auto ok = read_field(o, key, *field); !ok) return std::unexpected(ok.error());
  }
  // Read into a local optional first, because read_field needs one to tell a missing list from a
  // given one. Missing or null authors end up as an empty list.
  std::optional<std::vector<std::string>> authors;
  auto read_authors = [](const json::value& list) -> std::expected<std::vector<std::string>, std::string> {
    if (!list.is_array()) return std::unexpected(bridge::invalid_type(list, "a sequence"));
    std::vector<std::string> out;
    for (const auto& author : list.get_array()) {
      // One author that is no string refuses the whole list; nothing is skipped.
      auto text = bridge::ArgType<std::string>::from(author);
      if (!text) return std::unexpected(text.error());
      out.push_back(std::move(*text));
    }
    return out;
  };
  if (auto ok = read_field(o, "authors", authors, read_authors); !ok) return std::unexpected(ok.error());
  info.authors = authors.value_or(std::vector<std::string>{});
  // Goes to the image reader directly and not through read_icon, so the system icon names are not
  // looked up here.
  if (auto ok = read_field(o, "icon", about.icon); !ok) return std::unexpected(ok.error());
  return about;
}

std::expected<StandardValue, std::string> read_standard(const json::value& v) {
  if (v.is_string()) {
    // Names must match exactly, including case. "About" given as a string carries no information,
    // hence the empty second member.
    for (const auto& s : kStandards) {
      if (v.get_string() == s.name) return StandardValue{s.action, {}};
    }
    return std::unexpected("unknown standard menu item `" + std::string(v.get_string()) + "`");
  }
  // The object form exists for About alone, and it must be the only key. An object with a second
  // key beside it gets the type error below, not an error about its contents.
  if (v.is_object() && v.get_object().size() == 1 && v.get_object().contains("About")) {
    auto about = read_about(v.get_object().at("About"));
    if (!about) return std::unexpected(about.error());
    return StandardValue{StandardAction::About, std::move(*about)};
  }
  return std::unexpected(bridge::invalid_type(v, "a standard menu item"));
}

// Declared ahead because read_fields needs it for `items`, while its own definition leads back to
// read_fields through read_payload.
std::expected<std::vector<Payload>, std::string> read_payloads(const json::value& v);

// The keys one form of an item payload reads.
struct FormKeys {
  std::initializer_list<std::string_view> required, optional;

  bool names(std::string_view key) const {
    return std::ranges::find(required, key) != required.end() || std::ranges::find(optional, key) != optional.end();
  }
};

// Stops at the first field that fails, so the page hears of that one. With a form, only the
// keys it names are read; the others might as well be absent.
Parsed read_fields(const json::object& o, Fields& f, const FormKeys* form = nullptr) {
  auto read = [&](std::string_view key, auto& out, auto... how) -> Parsed {
    if (form && !form->names(key)) return {};
    return read_field(o, key, out, how...);
  };
  if (auto ok = read("id", f.id); !ok) return ok;
  if (auto ok = read("text", f.text); !ok) return ok;
  if (auto ok = read("enabled", f.enabled); !ok) return ok;
  if (auto ok = read("checked", f.checked); !ok) return ok;
  if (auto ok = read("accelerator", f.accelerator); !ok) return ok;
  if (auto ok = read("item", f.item, read_standard); !ok) return ok;
  if (auto ok = read("icon", f.icon, read_icon); !ok) return ok;
  if (auto ok = read("items", f.items, read_payloads); !ok) return ok;
  return read("handler", f.handler);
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
  // They are read where they stand: a copy of them would copy a submenu's items at every level
  // of its nesting.
  auto fits = [&](std::initializer_list<std::string_view> required, std::initializer_list<std::string_view> optional,
                  Fields& f) {
    for (auto key : required) {
      const json::value* value = o.if_contains(key);
      if (!value || value->is_null()) return false;
    }
    FormKeys form{required, optional};
    return read_fields(o, f, &form).has_value();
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
  // One element that fits no form refuses the whole list, with a fixed message that does not say
  // which element it was. An empty array is a valid, empty list.
  for (const auto& element : v.get_array()) {
    auto payload = read_payload(element);
    if (!payload) return std::unexpected(std::string(kNoPayloadForm));
    out.push_back(std::move(*payload));
  }
  return out;
}

}  // namespace

// The views point at string literals, so they stay valid for the whole run. An empty result is
// also the separator's own text, so it does not by itself mean an unknown action.
std::string_view standard_text(StandardAction action) {
  for (const auto& s : kStandards) {
    if (s.action == action) return s.text;
  }
  return {};
}

}  // namespace valdrun::services

namespace valdrun::bridge {

std::expected<services::ItemKind, std::string> ArgType<services::ItemKind>::from(const json::value& v) {
  return services::read_kind(v);
}

// Unlike a payload, the options are read as a whole: a bad value under any known key refuses the
// object, and the error names that key. Missing keys stay unset, and unknown ones pass unnoticed.
std::expected<services::Fields, std::string> ArgType<services::Fields>::from(const json::value& v) {
  if (!v.is_object()) return std::unexpected(invalid_type(v, "the options of a menu object"));
  services::Fields fields;
  if (auto ok = services::read_fields(v.get_object(), fields); !ok) return std::unexpected(ok.error());
  return fields;
}

std::expected<std::vector<services::Payload>, std::string> ArgType<std::vector<services::Payload>>::from(const json::value& v) {
  return services::read_payloads(v);
}

std::expected<services::IconValue, std::string> ArgType<services::IconValue>::from(const json::value& v) {
  return services::read_icon(v);
}

std::expected<services::ItemRef, std::string> ArgType<services::ItemRef>::from(const json::value& v) {
  auto payload = services::read_payload(v);
  // An object may well read as a payload, but its `ref` would then hold only the defaults, so
  // anything but an array is refused. An array that reads as a payload is always a reference.
  if (!v.is_array() || !payload) return std::unexpected(invalid_type(v, "an item reference [rid, kind]"));
  return payload->ref;
}

std::expected<services::Position, std::string> ArgType<services::Position>::from(const json::value& v) {
  constexpr std::string_view expected = "a position: {\"Physical\": {x, y}} or {\"Logical\": {x, y}}";
  // Exactly one key is required, which also makes it sound to take the first entry below.
  if (!v.is_object() || v.get_object().size() != 1) return std::unexpected(invalid_type(v, expected));
  const auto& [key, point] = *v.get_object().begin();
  bool logical = key == "Logical";
  if ((!logical && key != "Physical") || !point.is_object()) return std::unexpected(invalid_type(v, expected));
  const json::value* x = point.get_object().if_contains("x");
  const json::value* y = point.get_object().if_contains("y");
  // Only a missing coordinate is caught here; a null one goes on to the number reader. Other keys
  // beside x and y are ignored.
  if (!x || !y) return std::unexpected(invalid_type(v, expected));
  if (logical) {
    auto lx = ArgType<double>::from(*x);
    auto ly = ArgType<double>::from(*y);
    // When both coordinates are bad, the page hears of x.
    if (!lx || !ly) return std::unexpected(!lx ? lx.error() : ly.error());
    return services::Position{true, *lx, *ly};
  }
  // Physical coordinates must pass the 32-bit integer reader. Widening them afterwards loses
  // nothing, since a double holds every 32-bit integer exactly.
  auto px = ArgType<std::int32_t>::from(*x);
  auto py = ArgType<std::int32_t>::from(*y);
  if (!px || !py) return std::unexpected(!px ? px.error() : py.error());
  return services::Position{false, static_cast<double>(*px), static_cast<double>(*py)};
}

}  // namespace valdrun::bridge
