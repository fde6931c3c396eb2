#include "services/path.hpp"

#include <array>

#include "bridge/page_scripts.hpp"
#include "common/utf8.hpp"
#include "services/path_rules.hpp"

namespace valdrun::services {

namespace embedded {
extern const std::string_view path_values;
}

namespace {

using From = Location::From;
using platform::KnownFolder;
using platform::PathFlavour;

using enum KnownFolder;

// `then` is kept as a view, so it must refer to text that lives as long as the table, such as a
// literal.
constexpr Location folder(KnownFolder known, bool app_folder = false, std::string_view then = {}) {
  return {From::KnownFolder, known, app_folder, then};
}
// The default location is From::Nowhere, which base_directory reports as an unknown path.
constexpr Location kNowhere{};
constexpr Location kTemp{From::Temp, {}, false, {}};
constexpr Location kExecutableFolder{From::ExecutableFolder, {}, false, {}};

struct Row {
  Location windows;
  Location posix;
};

// By BaseDirectory, from Audio to Template. In the XDG layout configuration, data and cache
// each have their own home, and the data home holds logs and fonts too.
constexpr std::array<Row, kLastBaseDirectory> kTable = {{
    {folder(Music), folder(Music)},                                            // Audio
    {folder(LocalAppData), folder(Cache)},                                     // Cache
    {folder(RoamingAppData), folder(RoamingAppData)},                          // Config
    {folder(RoamingAppData), folder(LocalAppData)},                            // Data
    {folder(LocalAppData), folder(LocalAppData)},                              // LocalData
    {folder(Documents), folder(Documents)},                                    // Document
    {folder(Downloads), folder(Downloads)},                                    // Download
    {folder(Pictures), folder(Pictures)},                                      // Picture
    {folder(Public), folder(Public)},                                          // Public
    {folder(Videos), folder(Videos)},                                          // Video
    {kExecutableFolder, kExecutableFolder},                                    // Resource
    {kTemp, kTemp},                                                            // Temp
    {folder(RoamingAppData, true), folder(RoamingAppData, true)},              // AppConfig
    {folder(RoamingAppData, true), folder(LocalAppData, true)},                // AppData
    {folder(LocalAppData, true), folder(LocalAppData, true)},                  // AppLocalData
    {folder(LocalAppData, true), folder(Cache, true)},                         // AppCache
    {folder(LocalAppData, true, "logs"), folder(LocalAppData, true, "logs")},  // AppLog
    {folder(Desktop), folder(Desktop)},                                        // Desktop
    {kNowhere, folder(Profile, false, ".local/bin")},                          // Executable
    {kNowhere, folder(LocalAppData, false, "fonts")},                          // Font
    {folder(Profile), folder(Profile)},                                        // Home
    {kNowhere, folder(Runtime)},                                               // Runtime
    {folder(Templates), folder(Templates)},                                    // Template
}};

using bridge::Answer, bridge::Call, bridge::RunsOn, bridge::bound;

// A path result travels as a JSON string, so it must be Unicode.
Answer path_answer(std::expected<std::string, std::string> path) {
  if (!path) return std::unexpected(std::move(path.error()));
  // This can fail because native_text keeps what the system gave: a one-byte native path is copied
  // as it is, and on Windows a lone surrogate becomes three bytes that are not valid UTF-8.
  if (!utf8::is_valid(*path)) return std::unexpected(std::string(kInvalidUtf8));
  return json::value(std::move(*path));
}

Answer resolve_directory(PathFamily& family, const Call&, BaseDirectory directory, std::optional<std::string> path) {
  auto& host = family.host();
  auto& platform = host.platform();
  auto flavour = platform.path_flavour();
  auto found = base_directory(platform, host.context().identity.identifier, directory);
  if (!found) return std::unexpected(found.error());
  // What the page adds to the executable's folder stays inside it.
  std::string full = directory == BaseDirectory::Resource && path
                         ? paths::append_inside(flavour, std::move(*found), *path)
                         : paths::append(flavour, std::move(*found), path);
  return path_answer(paths::plain_form(flavour, std::move(full)));
}

Answer resolve(PathFamily& family, const Call&, std::vector<std::string> elements) {
  auto& platform = family.host().platform();
  auto current = platform.current_dir();
  if (!current) return std::unexpected("failed to read current dir: " + current.error());
  return path_answer(paths::resolve(platform.path_flavour(), paths::native_text(*current), elements));
}

Answer join(PathFamily& family, const Call&, std::vector<std::string> elements) {
  return path_answer(paths::join(family.host().platform().path_flavour(), elements));
}

// A command of one path: normalize, dirname, extname, is_absolute.
template <auto rule>
Answer on_path(PathFamily& family, const Call&, std::string path) {
  auto answer = rule(family.host().platform().path_flavour(), path);
  if constexpr (std::is_same_v<decltype(answer), bool>) {
    return json::value(answer);
  } else {
    return path_answer(std::move(answer));
  }
}

Answer basename(PathFamily& family, const Call&, std::string path, std::optional<std::string> ext) {
  return path_answer(paths::basename(family.host().platform().path_flavour(), path, ext));
}

}  // namespace

const Location& location(PathFlavour flavour, BaseDirectory directory) {
  // The numbers start at 1 and the rows at 0: AppLog is 17 and sits at index 16. The rows must
  // therefore follow the order of the enum, and `directory` must be one of its values, since
  // nothing is checked here.
  const auto& row = kTable[static_cast<std::size_t>(directory) - 1];
  return flavour == PathFlavour::Windows ? row.windows : row.posix;
}

std::expected<std::string, std::string> base_directory(const platform::Platform& platform,
                                                       std::string_view identifier, BaseDirectory directory) {
  auto flavour = platform.path_flavour();
  const auto& where = location(flavour, directory);
  // Stays empty both for a folder this flavour does not have and for one the platform cannot name,
  // so the two cases end in the same error.
  std::optional<std::string> found;
  switch (where.from) {
    case From::Nowhere: break;
    case From::KnownFolder:
      if (auto known = platform.known_folder(where.folder)) found = paths::native_text(*known);
      break;
    case From::Temp:
      if (auto temp = platform.temp_dir()) found = paths::native_text(*temp);
      break;
    case From::ExecutableFolder:
      if (auto executable = platform.executable_path()) {
        auto text = paths::native_text(*executable);
        // parent returns a view into `text`, which ends with this block, so the result is copied.
        // "/opt/app/bin/tool" gives "/opt/app/bin".
        if (auto up = paths::parent(flavour, text)) found = std::string(*up);
      }
      break;
  }
  if (!found) return std::unexpected(std::string(kUnknownPath));
  // The identifier goes in before the extra part. For AppLog off Windows, with the data home
  // "/home/u/.local/share" and the identifier "com.example.app", the result is
  // "/home/u/.local/share/com.example.app/logs".
  if (where.app_folder) paths::push(flavour, *found, identifier);
  if (!where.then.empty()) paths::push(flavour, *found, where.then);
  return *found;
}

std::span<const bridge::Command<PathFamily>> PathFamily::commands() {
  static constexpr auto kCommands = std::to_array<bridge::Command<PathFamily>>({
      {"resolve_directory", RunsOn::Loop, bound<resolve_directory, "directory", "path">},
      {"resolve", RunsOn::Loop, bound<resolve, "paths">},
      {"normalize", RunsOn::Loop, bound<on_path<paths::normalize>, "path">},
      {"join", RunsOn::Loop, bound<join, "paths">},
      {"dirname", RunsOn::Loop, bound<on_path<paths::dirname>, "path">},
      {"extname", RunsOn::Loop, bound<on_path<paths::extname>, "path">},
      {"basename", RunsOn::Loop, bound<basename, "path", "ext">},
      {"is_absolute", RunsOn::Loop, bound<on_path<paths::is_absolute>, "path">},
  });
  return kCommands;
}

std::string PathFamily::init_script() const {
  // The page gets the same separators that the rules use: a backslash and ";" on Windows, "/" and
  // ":" elsewhere.
  auto flavour = host().platform().path_flavour();
  return bridge::fill(embedded::path_values,
                      {{"SEPARATOR", paths::separator(flavour)}, {"DELIMITER", paths::delimiter(flavour)}});
}

}  // namespace valdrun::services

namespace valdrun::bridge {

std::expected<services::BaseDirectory, std::string> ArgType<services::BaseDirectory>::from(
    const json::value& v) {
  auto number = ArgType<std::uint16_t>::from(v);
  if (!number) return std::unexpected(number.error());
  // This check is what keeps location from indexing outside its table, so its upper bound has to
  // move together with the enum and the rows.
  if (*number >= 1 && *number <= services::kLastBaseDirectory)
    return static_cast<services::BaseDirectory>(*number);
  // Built only for a refusal: 24 gives "invalid value: 24, expected one of: 1, 2, " and so on up
  // to 23, with no comma after the last number.
  std::string accepted;
  for (std::uint16_t n = 1; n <= services::kLastBaseDirectory; ++n) {
    accepted += std::to_string(n);
    if (n < services::kLastBaseDirectory) accepted += ", ";
  }
  return std::unexpected("invalid value: " + std::to_string(*number) + ", expected one of: " + accepted);
}

}  // namespace valdrun::bridge
