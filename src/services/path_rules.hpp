// File-system path syntax as text, in both flavours a host may have: Windows (drive, UNC,
// device and verbatim prefixes, either slash separates) and POSIX (one root, "/" only).
// Nothing here touches the file system or asks the operating system anything, so every
// rule runs the same on every host, and each backend only names its flavour.
//
// Paths are byte strings: UTF-8 where the text is Unicode, the operating system's own bytes
// where it is not (Linux names are bytes; Windows names may hold unpaired surrogates, which
// native_text keeps as three-byte sequences). Every separator is ASCII, so the rules never
// split a character.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.hpp"

namespace valdrun::services::paths {

using platform::PathFlavour;

// "\" and ";" on Windows, "/" and ":" on POSIX.
std::string_view separator(PathFlavour flavour);
std::string_view delimiter(PathFlavour flavour);

enum class PrefixKind {
  Verbatim,      // \\?\name
  VerbatimUnc,   // \\?\UNC\server\share
  VerbatimDisk,  // \\?\C:
  DeviceNs,      // \\.\name
  Unc,           // \\server\share
  Disk,          // C:
};

struct Component {
  enum class Kind { Prefix, Root, CurDir, ParentDir, Normal };
  Kind kind;
  std::string_view text;                 // as written; empty for the root a UNC or device prefix implies
  std::size_t end;                       // offset just past the component in the path
  PrefixKind prefix = PrefixKind::Disk;  // Prefix only
};

// The components of a path: an optional prefix, an optional root, then the names. Empty
// names and trailing separators give none; "." is a component only at the very start of
// a relative path (and everywhere in a verbatim one, which takes names literally).
std::vector<Component> components(PathFlavour flavour, std::string_view path);

// Whether the path stands on its own: a prefix with a root (or one of the prefixes that
// imply one) on Windows, a leading "/" on POSIX.
bool is_absolute(PathFlavour flavour, std::string_view path);

// The platform's joining rule: a path with a prefix, or an absolute one, replaces base; one
// with a root but no prefix keeps only base's prefix; a relative one follows a separator,
// added unless base ends in one (or is a bare drive). An empty path adds a separator.
void push(PathFlavour flavour, std::string& base, std::string_view path);

// The path without its last component, with trailing separators and "." names ignored;
// none for a path that is empty or only a prefix and/or a root.
std::optional<std::string_view> parent(PathFlavour flavour, std::string_view path);

// The last component when it is a name.
std::optional<std::string_view> file_name(PathFlavour flavour, std::string_view path);

// A verbatim drive path that means the same without "\\?\" loses it; everything else comes
// back unchanged. POSIX paths have no such form.
std::string plain_form(PathFlavour flavour, std::string path);

// The family's operations. Texts a page sends are UTF-8; results may carry the operating
// system's bytes through, so the caller checks them before they travel as JSON strings.
std::string normalize(PathFlavour flavour, std::string_view path);
std::string join(PathFlavour flavour, std::span<const std::string> paths);
// Every element appended to the current directory by the joining rule, then "." and ".."
// resolved without climbing above the root. A bare drive ("D:", "D:x") starts again from
// the current directory when that is on the drive, else from the drive's root.
std::string resolve(PathFlavour flavour, std::string current_dir, std::span<const std::string> paths);

inline constexpr std::string_view kNoParent = "path does not have a parent";
inline constexpr std::string_view kNoExtension = "path does not have an extension";
inline constexpr std::string_view kNoBasename = "path does not have a basename";

std::expected<std::string, std::string> dirname(PathFlavour flavour, std::string_view path);
std::expected<std::string, std::string> extname(PathFlavour flavour, std::string_view path);
std::expected<std::string, std::string> basename(PathFlavour flavour, std::string_view path,
                                                 std::optional<std::string_view> ext);

// path appended to folder by the joining rule; without a path, the folder alone.
std::string append(PathFlavour flavour, std::string folder, std::optional<std::string_view> path);

// path made relative and appended under folder, so the result never leaves it: prefixes and
// "." go, a root becomes the name "_root_" and ".." the name "_up_".
std::string append_inside(PathFlavour flavour, std::string folder, std::string_view path);

// A path as the operating system gave it, in the byte form the rules above take.
std::string native_text(const std::filesystem::path& path);
// UTF-16 code units as UTF-8, unpaired surrogates kept as their three-byte sequences.
std::string utf16_text(std::u16string_view units);

}  // namespace valdrun::services::paths
