#include "services/path_rules.hpp"

#include <algorithm>
#include <array>

#include "common/utf8.hpp"

namespace valdrun::services::paths {

namespace {

using Kind = Component::Kind;

bool is_windows(PathFlavour flavour) {
  return flavour == PathFlavour::Windows;
}

bool is_separator(PathFlavour flavour, char c) {
  return c == '/' || (is_windows(flavour) && c == '\\');
}

bool is_verbatim(PrefixKind kind) {
  return kind == PrefixKind::Verbatim || kind == PrefixKind::VerbatimUnc || kind == PrefixKind::VerbatimDisk;
}

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool starts_with_drive(std::string_view text) {
  return text.size() >= 2 && is_ascii_letter(text[0]) && text[1] == ':';
}

struct Prefix {
  PrefixKind kind;
  std::size_t length;
};

// The text up to the next separator, and what follows that separator. Verbatim paths
// separate with backslashes only.
std::pair<std::string_view, std::string_view> next_name(std::string_view text, bool verbatim) {
  auto at = verbatim ? text.find('\\') : text.find_first_of("\\/");
  if (at == std::string_view::npos) return {text, {}};
  return {text.substr(0, at), text.substr(at + 1)};
}

std::optional<Prefix> windows_prefix(std::string_view path) {
  if (starts_with_drive(path)) return Prefix{PrefixKind::Disk, 2};
  if (path.size() < 2 || !is_separator(PathFlavour::Windows, path[0]) ||
      !is_separator(PathFlavour::Windows, path[1])) {
    return std::nullopt;
  }
  // A verbatim path means something else once a slash stands in for one of its backslashes.
  if (path.starts_with(R"(\\?\)")) {
    auto rest = path.substr(4);
    if (rest.starts_with(R"(UNC\)")) {
      auto [server, after] = next_name(rest.substr(4), true);
      auto share = next_name(after, true).first;
      return Prefix{PrefixKind::VerbatimUnc, 8 + server.size() + (share.empty() ? 0 : 1 + share.size())};
    }
    if (starts_with_drive(rest) && (rest.size() == 2 || rest[2] == '\\'))
      return Prefix{PrefixKind::VerbatimDisk, 6};
    return Prefix{PrefixKind::Verbatim, 4 + next_name(rest, true).first.size()};
  }
  auto rest = path.substr(2);
  if (rest.size() >= 2 && rest[0] == '.' && is_separator(PathFlavour::Windows, rest[1])) {
    return Prefix{PrefixKind::DeviceNs, 4 + next_name(rest.substr(2), false).first.size()};
  }
  auto [server, after] = next_name(rest, false);
  auto share = next_name(after, false).first;
  if (server.empty() || share.empty()) return std::nullopt;
  return Prefix{PrefixKind::Unc, 2 + server.size() + 1 + share.size()};
}

// Where the parts of a path lie: the prefix, the root, a leading ".", then the names.
struct Layout {
  std::optional<Prefix> prefix;
  bool physical_root = false;
  bool leading_dot = false;
  std::size_t body = 0;  // where the names begin

  bool verbatim() const { return prefix && is_verbatim(prefix->kind); }
  // Every prefix but a bare drive stands for a root of its own.
  bool implied_root() const { return prefix && prefix->kind != PrefixKind::Disk; }
  bool has_root() const { return physical_root || implied_root(); }
  std::size_t prefix_length() const { return prefix ? prefix->length : 0; }
};

Layout layout(PathFlavour flavour, std::string_view path) {
  Layout layout;
  if (is_windows(flavour)) layout.prefix = windows_prefix(path);
  std::size_t at = layout.prefix_length();
  if (at < path.size())
    layout.physical_root = layout.verbatim() ? path[at] == '\\' : is_separator(flavour, path[at]);
  if (!layout.has_root()) {
    auto rest = path.substr(at);
    layout.leading_dot =
        rest == "." || (rest.size() >= 2 && rest[0] == '.' && is_separator(flavour, rest[1]));
  }
  layout.body = at + (layout.physical_root ? 1 : 0) + (layout.leading_dot ? 1 : 0);
  return layout;
}

struct Split {
  Layout layout;
  std::vector<Component> parts;
  std::size_t head = 0;  // parts before the names: prefix, root, leading "."
};

Split split(PathFlavour flavour, std::string_view path) {
  Split out{layout(flavour, path), {}, 0};
  const auto& layout = out.layout;
  std::size_t at = layout.prefix_length();
  if (layout.prefix) out.parts.push_back({Kind::Prefix, path.substr(0, at), at, layout.prefix->kind});
  if (layout.physical_root) {
    out.parts.push_back({Kind::Root, path.substr(at, 1), at + 1});
  } else if (layout.implied_root() && !layout.verbatim()) {
    out.parts.push_back({Kind::Root, {}, at});
  } else if (!layout.prefix && layout.leading_dot) {
    out.parts.push_back({Kind::CurDir, path.substr(0, 1), 1});
  }
  out.head = out.parts.size();
  const bool verbatim = layout.verbatim();
  for (std::size_t start = layout.body; start <= path.size();) {
    std::size_t end = start;
    while (end < path.size() && !(verbatim ? path[end] == '\\' : is_separator(flavour, path[end]))) ++end;
    auto name = path.substr(start, end - start);
    if (name == "..") {
      out.parts.push_back({Kind::ParentDir, name, end});
    } else if (name == ".") {
      if (verbatim) out.parts.push_back({Kind::CurDir, name, end});
    } else if (!name.empty()) {
      out.parts.push_back({Kind::Normal, name, end});
    }
    start = end + 1;
  }
  return out;
}

// Adding to a verbatim path resolves "." and ".." at once, since the system will not.
std::string verbatim_push(std::string_view base, std::string_view path) {
  auto kept = split(PathFlavour::Windows, base).parts;
  for (const auto& part : split(PathFlavour::Windows, path).parts) {
    switch (part.kind) {
      case Kind::Root:
        kept.resize(1);
        kept.push_back(part);
        break;
      case Kind::CurDir: break;
      case Kind::ParentDir:
        if (kept.back().kind == Kind::Normal) kept.pop_back();
        break;
      default: kept.push_back(part);
    }
  }
  std::string out;
  bool need_separator = false;
  for (const auto& part : kept) {
    if (need_separator && part.kind != Kind::Root) out += '\\';
    out += part.kind == Kind::Root ? std::string_view("\\") : part.text;
    if (part.kind == Kind::Root) {
      need_separator = false;
    } else if (part.kind == Kind::Prefix) {
      need_separator = part.prefix != PrefixKind::Disk && !part.text.empty();
    } else {
      need_separator = true;
    }
  }
  return out;
}

// Whether a Windows path lies on the drive a bare drive path names, written plainly or
// verbatim, in either letter case.
bool same_drive(std::string_view path, std::string_view drive) {
  auto prefix = windows_prefix(path);
  if (!prefix || (prefix->kind != PrefixKind::Disk && prefix->kind != PrefixKind::VerbatimDisk)) return false;
  auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  return upper(path[prefix->length - 2]) == upper(drive[0]);
}

bool ends_with_separator(PathFlavour flavour, std::string_view text) {
  return !text.empty() && is_separator(flavour, text.back());
}

// Appends one name as text, after a separator unless the path ends in one or is a bare
// drive ("C:" + "x" is "C:x", relative to that drive's current folder).
void append_name(PathFlavour flavour, std::string& path, std::string_view name) {
  bool bare_drive = is_windows(flavour) && path.size() == 2 && starts_with_drive(path);
  if (!path.empty() && !ends_with_separator(flavour, path) && !bare_drive) path += separator(flavour);
  path += name;
}

std::size_t utf16_length(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = std::max<std::size_t>(utf8::sequence_length(text.substr(i)), 1);
    units += length == 4 ? 2 : 1;
    i += length;
  }
  return units;
}

// Whether a name is one the system takes as the same name without the verbatim prefix.
bool is_ordinary_name(std::string_view name) {
  if (!utf8::is_valid(name) || utf16_length(name) > 255) return false;
  if (name.ends_with(' ') || name.ends_with('.')) return false;
  for (unsigned char c : name) {
    if (c < 0x20 || std::string_view(R"("*/:<>?\|)").find(static_cast<char>(c)) != std::string_view::npos) {
      return false;
    }
  }
  auto dot = name.rfind('.');
  std::string stem(dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot));
  while (!stem.empty() && (stem.back() == '.' || stem.back() == ' ')) stem.pop_back();
  std::ranges::transform(stem, stem.begin(), [](char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; });
  static constexpr std::array<std::string_view, 4> kDevices = {"AUX", "NUL", "PRN", "CON"};
  if (std::ranges::find(kDevices, stem) != kDevices.end()) return false;
  bool numbered_port = stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) &&
                       stem[3] >= '1' && stem[3] <= '9';
  return !numbered_port;
}

// "." skipped, ".." taking back the last name, names added as text; no path replaces what
// came before, unlike the joining rule. What the input leaves open stays open: a root is
// kept only where one was written ("\\.\C:" is the volume, "\\.\C:\" its root folder), a
// name after a bare drive stays relative to that drive's current folder, and a ".." with no
// name to take back climbs out of a relative path (at a root there is nothing above).
std::string normalize_components(PathFlavour flavour, std::string_view path) {
  std::string out;
  for (const auto& part : split(flavour, path).parts) {
    switch (part.kind) {
      case Kind::Prefix: out.assign(part.text); break;
      case Kind::Root:
        if (!part.text.empty()) push(flavour, out, separator(flavour));
        break;
      case Kind::CurDir: break;
      case Kind::ParentDir: {
        auto [kept, parts, head] = split(flavour, out);
        if (parts.size() > head && parts.back().kind == Kind::Normal) {
          out.resize(parent(flavour, out)->size());
        } else if (!kept.has_root()) {
          append_name(flavour, out, part.text);
        }
        break;
      }
      case Kind::Normal:
        if (utf8::is_valid(part.text)) append_name(flavour, out, part.text);
        break;
    }
  }
  return out;
}

}  // namespace

std::string_view separator(PathFlavour flavour) {
  return is_windows(flavour) ? "\\" : "/";
}

std::string_view delimiter(PathFlavour flavour) {
  return is_windows(flavour) ? ";" : ":";
}

std::vector<Component> components(PathFlavour flavour, std::string_view path) {
  return split(flavour, path).parts;
}

bool is_absolute(PathFlavour flavour, std::string_view path) {
  auto parts = layout(flavour, path);
  if (!is_windows(flavour)) return parts.physical_root;
  return parts.prefix && parts.has_root();
}

void push(PathFlavour flavour, std::string& base, std::string_view path) {
  auto added = layout(flavour, path);
  if (added.prefix || is_absolute(flavour, path)) {
    base.assign(path);
    return;
  }
  auto kept = layout(flavour, base);
  if (kept.verbatim() && !path.empty()) {
    base = verbatim_push(base, path);
    return;
  }
  if (added.has_root()) {
    base.resize(kept.prefix_length());
    base += path;
    return;
  }
  // An empty path still ends the base with a separator.
  append_name(flavour, base, path);
}

std::optional<std::string_view> parent(PathFlavour flavour, std::string_view path) {
  auto [layout, parts, head] = split(flavour, path);
  if (parts.empty()) return std::nullopt;
  if (parts.size() == head) {
    // Only a leading "." has a parent among these: the empty path.
    if (parts.back().kind == Kind::CurDir) return path.substr(0, 0);
    return std::nullopt;
  }
  if (parts.size() - 1 > head) return path.substr(0, parts[parts.size() - 2].end);
  return path.substr(0, layout.body);
}

std::optional<std::string_view> file_name(PathFlavour flavour, std::string_view path) {
  auto parts = components(flavour, path);
  if (parts.empty() || parts.back().kind != Kind::Normal) return std::nullopt;
  return parts.back().text;
}

std::string plain_form(PathFlavour flavour, std::string path) {
  if (!is_windows(flavour)) return path;
  auto parts = components(flavour, path);
  if (parts.empty() || parts.front().kind != Kind::Prefix ||
      parts.front().prefix != PrefixKind::VerbatimDisk) {
    return path;
  }
  // Without a root, "\\?\C:" is the volume itself; "C:" would be relative to a folder.
  if (parts.size() < 2 || parts[1].kind != Kind::Root) return path;
  for (std::size_t i = 2; i < parts.size(); ++i) {
    bool plain =
        parts[i].kind == Kind::Root || (parts[i].kind == Kind::Normal && is_ordinary_name(parts[i].text));
    if (!plain) return path;
  }
  if (utf16_length(path) > 260) return path;
  return path.substr(4);
}

std::string normalize(PathFlavour flavour, std::string_view path) {
  auto out = plain_form(flavour, normalize_components(flavour, path));
  bool trailing_separator = ends_with_separator(flavour, path);
  if (out.empty()) {
    if (path == "." || path == "..") return std::string(path);
    return trailing_separator ? std::string(separator(flavour)) : std::string();
  }
  if (trailing_separator && !ends_with_separator(flavour, out)) out += separator(flavour);
  return out;
}

std::string join(PathFlavour flavour, std::span<const std::string> paths) {
  // Concatenated as text, so a later absolute element does not discard the earlier ones.
  std::string joined;
  for (const auto& path : paths) {
    joined += path;
    if (!ends_with_separator(flavour, path)) joined += separator(flavour);
  }
  auto out = plain_form(flavour, normalize_components(flavour, joined));
  return out.empty() ? "." : out;
}

std::string resolve(PathFlavour flavour, std::string current_dir, std::span<const std::string> paths) {
  std::string joined = current_dir;
  for (const auto& path : paths) {
    // A bare drive names that drive's current folder: ours when it is on that drive, and
    // its root otherwise, since the others' current folders are not ours to know.
    auto added = layout(flavour, path);
    if (added.prefix && added.prefix->kind == PrefixKind::Disk && !added.has_root()) {
      joined = same_drive(current_dir, path) ? current_dir : std::string(path.substr(0, 2)) + '\\';
      push(flavour, joined, path.substr(2));
    } else {
      push(flavour, joined, path);
    }
  }
  std::vector<Component> kept;
  for (const auto& part : components(flavour, joined)) {
    if (part.kind == Kind::CurDir) continue;
    if (part.kind == Kind::ParentDir) {
      if (!kept.empty() && kept.back().kind == Kind::Normal) kept.pop_back();
      continue;
    }
    kept.push_back(part);
  }
  std::string out;
  for (const auto& part : kept) {
    if (part.kind == Kind::Prefix) {
      out.assign(part.text);
    } else if (part.kind == Kind::Root) {
      out += separator(flavour);
    } else {
      append_name(flavour, out, part.text);
    }
  }
  return plain_form(flavour, std::move(out));
}

std::expected<std::string, std::string> dirname(PathFlavour flavour, std::string_view path) {
  auto up = parent(flavour, path);
  if (!up) return std::unexpected(std::string(kNoParent));
  return plain_form(flavour, std::string(*up));
}

std::expected<std::string, std::string> extname(PathFlavour flavour, std::string_view path) {
  auto name = file_name(flavour, path);
  if (!name) return std::unexpected(std::string(kNoExtension));
  auto dot = name->rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::unexpected(std::string(kNoExtension));
  return std::string(name->substr(dot + 1));
}

std::expected<std::string, std::string> basename(PathFlavour flavour, std::string_view path,
                                                 std::optional<std::string_view> ext) {
  auto name = file_name(flavour, path);
  if (!name) return std::unexpected(std::string(kNoBasename));
  if (ext && name->ends_with(*ext)) name->remove_suffix(ext->size());
  return std::string(*name);
}

std::string append(PathFlavour flavour, std::string folder, std::optional<std::string_view> path) {
  if (path) push(flavour, folder, *path);
  return folder;
}

std::string append_inside(PathFlavour flavour, std::string folder, std::string_view path) {
  std::string rebuilt;
  auto add = [&](std::string_view name) { append_name(flavour, rebuilt, name); };
  for (const auto& part : components(flavour, path)) {
    switch (part.kind) {
      case Kind::Prefix:
      case Kind::CurDir: break;
      case Kind::Root: add("_root_"); break;
      case Kind::ParentDir: add("_up_"); break;
      case Kind::Normal:
        if (!is_windows(flavour)) {
          add(part.text);
          break;
        }
        // A verbatim name may hold slashes and dots that are separators and parents once the
        // path is read without its prefix; taken apart here, they cannot climb out.
        for (auto rest = part.text;;) {
          auto at = rest.find_first_of("\\/");
          auto piece = rest.substr(0, at);
          if (piece == "..") {
            add("_up_");
          } else if (!piece.empty() && piece != ".") {
            add(piece);
          }
          if (at == std::string_view::npos) break;
          rest = rest.substr(at + 1);
        }
        break;
    }
  }
  // Added as text: a rebuilt name that looks like a drive must not replace the folder.
  if (!folder.empty() && !ends_with_separator(flavour, folder)) folder += separator(flavour);
  folder += rebuilt;
  return folder;
}

std::string utf16_text(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

namespace {

template <typename Native>
std::string text_of(const Native& native) {
  if constexpr (sizeof(typename Native::value_type) == 1) {
    return std::string(native.begin(), native.end());
  } else {
    return utf16_text(std::u16string_view(reinterpret_cast<const char16_t*>(native.data()), native.size()));
  }
}

}  // namespace

std::string native_text(const std::filesystem::path& path) {
  return text_of(path.native());
}

}  // namespace valdrun::services::paths
