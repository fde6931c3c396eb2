/*
 * Turns an accelerator text such as "CmdOrCtrl+Shift+K" into modifier flags, a W3C key code and
 * the label shown in a menu. The text is split at the plus signs; the parts before the last are
 * looked up among the modifiers and the last one among the keys. Both tables are built on first
 * use and keyed by upper-case names, so a lookup must pass its text through upper first. Any
 * failure ends the parse at once with a message that quotes the text as it was given.
 */
#include "services/accelerator.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <vector>

namespace valdrun::services {

namespace {

// The cast to unsigned char matters: std::toupper is undefined for negative values, which a plain
// char may hold for bytes above 127.
std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Returns a view into the caller's text, valid only as long as that text. A text of nothing but
// blanks gives an empty view, which parse_accelerator relies on to refuse blank parts.
std::string_view trim(std::string_view text) {
  auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

enum class Modifier { Shift, Ctrl, Alt, Super };

// Names here must be in upper case, or no lookup will find them. Several names may share one
// modifier: "Cmd" and "Super" set the same flag.
const std::map<std::string, Modifier, std::less<>>& modifiers() {
  static const std::map<std::string, Modifier, std::less<>> table{
      {"SHIFT", Modifier::Shift},
      {"CTRL", Modifier::Ctrl},
      {"CONTROL", Modifier::Ctrl},
      {"ALT", Modifier::Alt},
      {"OPTION", Modifier::Alt},
      {"SUPER", Modifier::Super},
      {"CMD", Modifier::Super},
      {"COMMAND", Modifier::Super},
      // "Command on macOS, Control elsewhere": Control here.
      {"COMMANDORCONTROL", Modifier::Ctrl},
      {"COMMANDORCTRL", Modifier::Ctrl},
      {"CMDORCTRL", Modifier::Ctrl},
      {"CMDORCONTROL", Modifier::Ctrl},
  };
  return table;
}

// A key: its W3C code name and how Windows writes it in a menu.
struct Key {
  std::string code;
  std::string label;
};

// Every accepted key name, upper-cased: short names, their W3C code names, and the
// punctuation characters themselves.
const std::map<std::string, Key, std::less<>>& keys() {
  static const auto table = [] {
    std::map<std::string, Key, std::less<>> t;
    // Files one key under its code name and under each extra name. emplace keeps the first entry
    // for a name, so repeating one, as PrintScreen does, changes nothing.
    auto add = [&](std::string code, std::string label, std::initializer_list<std::string_view> names) {
      Key key{code, label};
      t.emplace(upper(code), key);
      for (auto name : names) t.emplace(upper(name), key);
    };
    // The view points at the loop variable; that works because add copies each name through upper
    // before c moves on.
    for (char c = 'A'; c <= 'Z'; ++c) add(std::string("Key") + c, std::string(1, c), {std::string_view(&c, 1)});
    for (char c = '0'; c <= '9'; ++c) {
      add(std::string("Digit") + c, std::string(1, c), {std::string_view(&c, 1)});
      // The digit 7 gives two separate keys: "7" or "Digit7" is the Digit7 key labelled "7", while
      // "Num7" or "Numpad7" is Numpad7 labelled "Num 7".
      add(std::string("Numpad") + c, std::string("Num ") + c, {std::string("NUM") + c});
    }
    for (int n = 1; n <= 24; ++n) add("F" + std::to_string(n), "F" + std::to_string(n), {});
    add("Enter", "Enter", {"RETURN"});
    add("Space", "Space", {" "});
    add("Escape", "Esc", {"ESC"});
    add("Tab", "Tab", {});
    add("Backspace", "Backspace", {});
    add("Delete", "Del", {"DEL"});
    add("Insert", "Ins", {"INS"});
    add("Home", "Home", {});
    add("End", "End", {});
    add("PageUp", "PgUp", {"PGUP"});
    add("PageDown", "PgDn", {"PGDN"});
    add("ArrowLeft", "Left", {"LEFT"});
    add("ArrowRight", "Right", {"RIGHT"});
    add("ArrowUp", "Up", {"UP"});
    add("ArrowDown", "Down", {"DOWN"});
    add("PrintScreen", "PrtSc", {"PRINTSCREEN"});
    add("ScrollLock", "ScrLk", {});
    add("Pause", "Pause", {});
    add("CapsLock", "Caps Lock", {});
    add("NumLock", "Num Lock", {});
    add("ContextMenu", "Menu", {});
    add("NumpadAdd", "Num +", {"NUMADD", "NUMPLUS"});
    add("NumpadSubtract", "Num -", {"NUMSUBTRACT", "NUMMINUS"});
    add("NumpadMultiply", "Num *", {"NUMMULTIPLY"});
    add("NumpadDivide", "Num /", {"NUMDIVIDE"});
    add("NumpadDecimal", "Num Del", {"NUMDECIMAL"});
    add("NumpadEnter", "Num Enter", {});
    add("NumpadEqual", "Num =", {});
    add("Minus", "-", {"-"});
    add("Equal", "=", {"="});
    add("BracketLeft", "[", {"["});
    add("BracketRight", "]", {"]"});
    add("Backslash", "\\", {"\\"});
    add("Semicolon", ";", {";"});
    add("Quote", "'", {"'"});
    add("Comma", ",", {","});
    add("Period", ".", {"."});
    add("Slash", "/", {"/"});
    add("Backquote", "`", {"`"});
    add("AudioVolumeUp", "Volume Up", {"VOLUMEUP"});
    add("AudioVolumeDown", "Volume Down", {"VOLUMEDOWN"});
    add("AudioVolumeMute", "Volume Mute", {"VOLUMEMUTE"});
    add("MediaPlayPause", "Play/Pause", {});
    add("MediaStop", "Stop", {});
    add("MediaTrackNext", "Next Track", {});
    add("MediaTrackPrevious", "Previous Track", {});
    return t;
  }();
  return table;
}

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

}  // namespace

std::expected<platform::MenuAccelerator, std::string> parse_accelerator(std::string_view text) {
  std::vector<std::string_view> parts;
  // Runs once more after the last plus, so there is always at least one part, even for an empty
  // text. "Ctrl+K" gives "Ctrl" and "K"; "Ctrl+" gives "Ctrl" and an empty part.
  for (std::size_t start = 0;;) {
    auto plus = text.find('+', start);
    parts.push_back(trim(text.substr(start, plus == std::string_view::npos ? plus : plus - start)));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  auto fail = [&](std::string why) {
    return std::unexpected("menu error: invalid accelerator " + quoted(text) + ": " + why);
  };
  // Catches an empty text and a leading, trailing or doubled plus. It follows that "+" cannot name
  // a key itself; the numpad one is written "NumAdd" or "NumPlus".
  if (std::ranges::any_of(parts, &std::string_view::empty)) return fail("one of its parts is empty");

  platform::MenuAccelerator out;
  const std::string_view last = parts.back();
  for (auto part : std::span(parts).first(parts.size() - 1)) {
    // Repeating a modifier is allowed: "Ctrl+Control+K" sets the same flag twice and is labelled
    // "Ctrl+K".
    auto modifier = modifiers().find(upper(part));
    if (modifier == modifiers().end()) {
      // A known key in a modifier's place, as in "K+Ctrl" or "J+K", is an error of order and not
      // of spelling, so it gets its own message.
      if (keys().contains(upper(part))) return fail("the modifiers must come first, followed by only one main key");
      return fail("the key " + quoted(part) + " is not recognised");
    }
    switch (modifier->second) {
      case Modifier::Shift: out.shift = true; break;
      case Modifier::Ctrl: out.ctrl = true; break;
      case Modifier::Alt: out.alt = true; break;
      case Modifier::Super: out.super = true; break;
    }
  }
  auto key = keys().find(upper(last));
  if (key == keys().end()) {
    // Reached by a text that ends in a modifier, such as "Ctrl+Shift", which has no main key.
    if (modifiers().contains(upper(last))) return fail("the modifiers must come first, followed by only one main key");
    return fail("the key " + quoted(last) + " is not recognised");
  }
  // The code comes from the table and not from the text, so "esc" and "Escape" both give "Escape".
  out.code = key->second.code;
  // The label has a fixed order whatever order the page wrote: "Shift+Ctrl+Del" is shown as
  // "Ctrl+Shift+Del".
  for (auto [present, name] : std::array<std::pair<bool, const char*>, 4>{
           {{out.ctrl, "Ctrl+"}, {out.shift, "Shift+"}, {out.alt, "Alt+"}, {out.super, "Windows+"}}}) {
    if (present) out.label += name;
  }
  out.label += key->second.label;
  return out;
}

}  // namespace valdrun::services
