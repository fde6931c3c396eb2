// What the page sends the `menu` family, read into values: item kinds, the options of a new
// object, the six forms of an item payload, icons, standard items and positions.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bridge/args.hpp"
#include "services/image.hpp"
#include "services/menu.hpp"

namespace valdrun::services {

inline constexpr std::string_view kNoPayloadForm = "data matched no form of a menu item payload";

// A system icon by name, or an image.
using IconValue = std::variant<std::string, ImageArg>;

struct AboutValue {
  platform::AboutInfo info;  // without the icon, which is resolved when built
  std::optional<ImageArg> icon;
};

struct StandardValue {
  platform::StandardAction action = platform::StandardAction::Separator;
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

// A position as the page gives it: physical pixels, or logical ones still to be scaled.
struct Position {
  bool logical = false;
  double x = 0;
  double y = 0;
};

// The text Windows gives a standard item ("&" marks the mnemonic), used when the page gives
// none.
std::string_view standard_text(platform::StandardAction action);

}  // namespace valdrun::services

namespace valdrun::bridge {

template <>
struct ArgType<services::ItemKind> {
  static std::expected<services::ItemKind, std::string> from(const json::value& v);
};
template <>
struct ArgType<services::Fields> {
  static std::expected<services::Fields, std::string> from(const json::value& v);
};
template <>
struct ArgType<std::vector<services::Payload>> {
  static std::expected<std::vector<services::Payload>, std::string> from(const json::value& v);
};
template <>
struct ArgType<services::IconValue> {
  static std::expected<services::IconValue, std::string> from(const json::value& v);
};
template <>
struct ArgType<services::ItemRef> {
  static std::expected<services::ItemRef, std::string> from(const json::value& v);
};
template <>
struct ArgType<services::Position> {
  static std::expected<services::Position, std::string> from(const json::value& v);
};

}  // namespace valdrun::bridge
