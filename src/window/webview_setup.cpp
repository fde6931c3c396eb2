#include "window/webview_setup.hpp"

namespace valdrun::window {

namespace {

// Engines refuse style sheets and module scripts served under another type.
std::string_view content_type(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html"}, {".js", "text/javascript"},    {".mjs", "text/javascript"},
      {".css", "text/css"},   {".json", "application/json"}, {".svg", "image/svg+xml"},
      {".png", "image/png"},  {".ico", "image/x-icon"},      {".woff2", "font/woff2"},
  };
  for (const auto& [extension, type] : kTypes) {
    // The match is case-sensitive and includes the dot: `/a.json` does not end with `.js`, and
    // `/A.JS` falls through to the generic type.
    if (path.ends_with(extension)) return type;
  }
  return "application/octet-stream";
}

}  // namespace

std::string browser_args(const config::WindowConfig& window, bool autoplay_without_gesture) {
  // A configured string replaces the defaults entirely, the autoplay switch included.
  if (window.additional_browser_args) return *window.additional_browser_args;
  std::string args = "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection";
  if (autoplay_without_gesture) args += " --autoplay-policy=no-user-gesture-required";
  // No proxy is configured, so no --proxy-server argument is ever added.
  return args;
}

std::optional<std::filesystem::path> data_folder(const platform::Platform& platform,
                                                 const config::Context& context) {
  auto base = platform.known_folder(platform::KnownFolder::LocalAppData);
  if (!base) return std::nullopt;
  return *base / context.identity.identifier;
}

void make_private(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  constexpr auto kOthers = fs::perms::group_all | fs::perms::others_all;
  std::error_code ec;
  fs::create_directories(folder, ec);
  fs::permissions(folder, kOthers, fs::perm_options::remove, ec);
  // The folders inside are out of reach now; the files at the top (cookies among them) are
  // the ones an earlier run may have left readable.
  for (fs::directory_iterator entry(folder, ec), end; !ec && entry != end; entry.increment(ec)) {
    std::error_code ignored;
    auto status = entry->symlink_status(ignored);
    if (status.type() != fs::file_type::regular || (status.permissions() & kOthers) == fs::perms::none)
      continue;
    fs::permissions(entry->path(), kOthers, fs::perm_options::remove, ignored);
  }
}

platform::SchemeHandler asset_handler(const config::AssetTable& assets) {
  // The table is captured by reference, so it must outlive the handler.
  return [&assets](platform::SchemeRequest request, platform::SchemeResponder respond) {
    std::string path = request.path.empty() ? "/" : request.path;
    if (auto q = path.find_first_of("?#"); q != std::string::npos) path.resize(q);
    auto found = assets.find(path);
    // `/docs/` is tried as it stands and then as `/docs/index.html`; `/docs` gets no second try.
    if (found == assets.end() && path.ends_with('/')) found = assets.find(path + "index.html");
    platform::SchemeResponse response;
    if (found == assets.end()) {
      response.status = 500;
      response.headers.add("Content-Type", "text/plain");
      response.body = to_bytes("asset not found: " + path);
    } else {
      // Typed by the matched key and not the request path, so `/` served from `/index.html` is
      // HTML.
      response.headers.add("Content-Type", std::string(content_type(found->first)));
      response.body = found->second;
    }
    respond(std::move(response));
  };
}

}  // namespace valdrun::window
