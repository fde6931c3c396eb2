#include "window/webview_setup.hpp"

namespace valdrun::window {

std::string browser_args(const config::WindowConfig& window, bool autoplay_without_gesture) {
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

platform::SchemeHandler asset_handler(const config::AssetTable& assets) {
  return [&assets](platform::SchemeRequest request, platform::SchemeResponder respond) {
    std::string path = request.path.empty() ? "/" : request.path;
    if (auto q = path.find_first_of("?#"); q != std::string::npos) path.resize(q);
    auto found = assets.find(path);
    if (found == assets.end() && path.ends_with('/')) found = assets.find(path + "index.html");
    platform::SchemeResponse response;
    if (found == assets.end()) {
      response.status = 500;
      response.headers.add("Content-Type", "text/plain");
      response.body = to_bytes("asset not found: " + path);
    } else {
      response.headers.add("Content-Type", "text/html");
      response.body = found->second;
    }
    respond(std::move(response));
  };
}

}  // namespace valdrun::window
