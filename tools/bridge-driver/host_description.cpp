/*
 * Turns a JSON text into the options of a headless host. host_options parses the text, starts from
 * the default options and hands each key to read, which checks the value and sets one option or
 * returns a message. The first failure ends the work and its message is returned in place of the
 * options, so a caller does not get a half-filled set.
 */
#include "host_description.hpp"

#include <array>
#include <filesystem>
#include <ranges>
#include <utility>

#include "common/json.hpp"

namespace valdrun::tools {

namespace {

using platform::KnownFolder;
using platform::headless::Options;

// By the names the seam gives them.
constexpr std::array<std::pair<std::string_view, KnownFolder>, 13> kFolders = {{
    {"Music", KnownFolder::Music},
    {"LocalAppData", KnownFolder::LocalAppData},
    {"RoamingAppData", KnownFolder::RoamingAppData},
    {"Documents", KnownFolder::Documents},
    {"Downloads", KnownFolder::Downloads},
    {"Pictures", KnownFolder::Pictures},
    {"Public", KnownFolder::Public},
    {"Videos", KnownFolder::Videos},
    {"Desktop", KnownFolder::Desktop},
    {"Profile", KnownFolder::Profile},
    {"Templates", KnownFolder::Templates},
    {"Cache", KnownFolder::Cache},
    {"Runtime", KnownFolder::Runtime},
}};

// Used only for the text of the unknown-key message; the branches in read decide what is accepted,
// so a new key belongs in both.
constexpr std::array<std::string_view, 6> kKeys = {"flavour", "os", "folders", "temp", "exe", "cwd"};

std::string listed(auto&& names) {
  std::string out;
  for (std::string_view name : names) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

// The text as UTF-8, in the host's native path form.
std::filesystem::path as_path(std::string_view text) {
  // A path built from char8_t text is taken as UTF-8 on every platform, while plain char text
  // would be read in the native narrow encoding, which on Windows need not be UTF-8.
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

using Failure = std::unexpected<std::string>;

// Two layers: the outer one fails for a wrong type, the inner one is empty for a JSON null, which
// counts as success.
std::expected<std::optional<std::filesystem::path>, std::string> path_or_null(const json::value& value,
                                                                              std::string_view key) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) return Failure("\"" + std::string(key) + "\" must be a path (a string) or null");
  return as_path(value.get_string());
}

// May change options before it fails, for example by clearing the folders; host_options then drops
// them.
std::expected<void, std::string> read(Options& options, std::string_view key, const json::value& value) {
  if (key == "flavour") {
    // A value that is not a string matches neither name and ends in the same failure, which shows
    // it as given: 5 yields "not 5".
    std::string_view text = value.is_string() ? std::string_view(value.get_string()) : "";
    if (text == "windows") {
      options.path_flavour = platform::PathFlavour::Windows;
    } else if (text == "posix") {
      options.path_flavour = platform::PathFlavour::Posix;
    } else {
      return Failure("\"flavour\" must be \"windows\" or \"posix\", not " + json::write(value));
    }
  } else if (key == "os") {
    if (!value.is_string() || value.get_string().empty()) return Failure("\"os\" must be a non-empty string");
    options.os_name = std::string(value.get_string());
  } else if (key == "folders") {
    if (!value.is_object()) return Failure("\"folders\" must be an object from known-folder names to paths");
    // The object is the whole list, not an addition to the defaults: naming only "Music" leaves a
    // host with one folder.
    options.folders.clear();
    for (const auto& [name, path] : value.get_object()) {
      auto known = std::ranges::find(kFolders, std::string_view(name),
                                     &std::pair<std::string_view, KnownFolder>::first);
      if (known == kFolders.end()) {
        return Failure("unknown folder \"" + std::string(name) +
                       "\" in \"folders\" (known: " + listed(std::views::keys(kFolders)) + ")");
      }
      if (!path.is_string()) return Failure("folder \"" + std::string(name) + "\" must be a path (a string)");
      options.folders[known->second] = as_path(path.get_string());
    }
  } else if (key == "temp" || key == "exe") {
    auto path = path_or_null(value, key);
    // Tests for the error only: a null passes here and empties the option below.
    if (!path) return Failure(path.error());
    (key == "temp" ? options.temp_dir : options.executable) = *path;
  } else if (key == "cwd") {
    // The object must hold "error" and nothing else; a second member leaves this pointer null and
    // the value is refused.
    const auto* error = value.is_object() && value.get_object().size() == 1
                            ? value.get_object().if_contains("error")
                            : nullptr;
    if (value.is_string()) {
      options.current_dir = as_path(value.get_string());
    } else if (error && error->is_string()) {
      options.current_dir = std::unexpected(std::string(error->get_string()));
    } else {
      return Failure("\"cwd\" must be a path (a string) or {\"error\": text}");
    }
  } else {
    return Failure("unknown key \"" + std::string(key) + "\" (known: " + listed(kKeys) + ")");
  }
  return {};
}

}  // namespace

std::expected<Options, std::string> host_options(std::string_view description) {
  auto parsed = json::parse(description);
  if (!parsed) return Failure("not JSON: " + parsed.error());
  if (!parsed->is_object()) return Failure("not a JSON object");
  Options options;
  // Each key sets its own option, so their order in the text does not change the result.
  for (const auto& [key, value] : parsed->get_object()) {
    if (auto done = read(options, key, value); !done) return Failure(done.error());
  }
  return options;
}

}  // namespace valdrun::tools
