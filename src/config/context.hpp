// The compiled-in application context: every setting of the program, fixed when it is
// built and immutable once created.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "common/bytes.hpp"
#include "common/url.hpp"
#include "config/access.hpp"
#include "config/window_config.hpp"

namespace valdrun::config {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // pre-release, without the "-"
  std::string build;  // build metadata, without the "+"
  bool operator==(const SemVer&) const = default;
};

// Strict semantic-version parsing; throws std::invalid_argument on malformed text.
SemVer parse_semver(std::string_view text);
std::string to_string(const SemVer& version);

// An RGBA image, rows top to bottom.
struct Icon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> rgba;
};

struct Identity {
  std::string product_name;
  std::string version;
  std::string identifier;
};

struct SecuritySettings {
  bool global_api = false;
  bool freeze_prototype = false;
  std::optional<std::string> csp;
  std::optional<std::string> dev_csp;
  bool disable_csp_modification = false;
  bool asset_scheme = false;
  std::vector<std::string> asset_scope;
  enum class Pattern { Brownfield } pattern = Pattern::Brownfield;
  std::vector<std::string> capabilities;
};

// The frontend is either a URL or a folder whose files make up the asset table.
struct FrontendFolder {
  std::string path;
};
using Frontend = std::variant<url::Url, FrontendFolder>;

struct BuildSettings {
  url::Url dev_url;
  Frontend frontend;
};

struct PackagingSettings {
  std::vector<std::string> icon_files;
  enum class WebviewInstallMode { DownloadBootstrapper } webview_install_mode =
      WebviewInstallMode::DownloadBootstrapper;
  bool silent_install = true;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string crate_name;
};

// Request path (with its leading "/") to file contents.
using AssetTable = std::map<std::string, Bytes, std::less<>>;

struct Context {
  Identity identity;
  std::vector<WindowConfig> windows;
  SecuritySettings security;
  BuildSettings build;
  PackagingSettings packaging;
  std::map<std::string, std::string> extension_settings;
  PackageInfo package;
  AssetTable assets;
  Icon default_window_icon;
  std::shared_ptr<AccessAuthority> access;
  std::vector<std::string> extension_scripts;
  // The engine's stand-in microphone and camera in place of real devices: the test build
  // only, where the machine has none.
  bool mock_capture_devices = false;
};

// The literal texts that building the context parses. Tests pass broken ones to exercise
// the failure path; the program always uses compiled_literals().
struct Literals {
  std::string dev_url;
  std::string frontend;  // a URL, or "dist:" and a folder
  std::string version;
  bool mock_capture_devices = false;
};
const Literals& compiled_literals();

// Builds the context; throws (as a panic would) when a literal does not parse.
Context build_context(const Literals& literals = compiled_literals());

// The URL a window first loads: the start-page rule. app_origin is the application
// scheme's own origin as the page reaches it.
std::string start_page_url(const WindowConfig& window, const Frontend& frontend,
                           std::string_view app_origin);

}  // namespace valdrun::config
