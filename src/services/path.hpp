// The `path` family: the user's well-known folders, and text operations on paths by the
// host's own path rules. Nothing here touches the file system: no path is tested, no folder
// made.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "bridge/args.hpp"
#include "bridge/family.hpp"
#include "bridge/host.hpp"

namespace valdrun::services {

// The well-known folders, numbered as the page sends them.
enum class BaseDirectory : std::uint16_t {
  Audio = 1,
  Cache,
  Config,
  Data,
  LocalData,
  Document,
  Download,
  Picture,
  Public,
  Video,
  Resource,
  Temp,
  AppConfig,
  AppData,
  AppLocalData,
  AppCache,
  AppLog,
  Desktop,
  Executable,
  Font,
  Home,
  Runtime,
  Template,
};
inline constexpr std::uint16_t kLastBaseDirectory = static_cast<std::uint16_t>(BaseDirectory::Template);

inline constexpr std::string_view kUnknownPath = "unknown path";
inline constexpr std::string_view kInvalidUtf8 = "path contains invalid UTF-8 characters";

// Where a folder is in one flavour's table: a known folder of the platform, the temporary
// folder, the executable's folder or nowhere; then, in order, the bundle identifier and one
// more relative path when given.
struct Location {
  enum class From { Nowhere, KnownFolder, Temp, ExecutableFolder };
  From from = From::Nowhere;
  platform::KnownFolder folder{};
  bool app_folder = false;
  std::string_view then;
};
const Location& location(platform::PathFlavour flavour, BaseDirectory directory);

// The folder's path as text, asked of the platform now; "unknown path" when it has none.
std::expected<std::string, std::string> base_directory(const platform::Platform& platform,
                                                       std::string_view identifier, BaseDirectory directory);

// `resolve_directory`, `resolve`, `normalize`, `join`, `dirname`, `extname`, `basename` and
// `is_absolute`, answered at once; its page script tells the page the separator and the
// path-list delimiter.
class PathFamily final : public bridge::TableFamily<PathFamily> {
 public:
  explicit PathFamily(bridge::Host& host) : TableFamily(host) {}
  static constexpr std::string_view kName = "path";
  static std::span<const bridge::Command<PathFamily>> commands();
  std::string init_script() const override;
};

}  // namespace valdrun::services

namespace valdrun::bridge {

// A whole number from 1 to 23; another u16 is refused with the numbers that are accepted.
template <>
struct ArgType<services::BaseDirectory> {
  static std::expected<services::BaseDirectory, std::string> from(const json::value& v);
};

}  // namespace valdrun::bridge
