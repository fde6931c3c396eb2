// How the configured window and its web view are set up over the platform.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "config/context.hpp"
#include "platform/platform.hpp"

namespace valdrun::window {

// The browser arguments a web view runs with. They are written for the Windows runtime;
// other backends apply what they ask for (autoplay) in their own way.
std::string browser_args(const config::WindowConfig& window, bool autoplay_without_gesture);

// The profile folder: the per-user local data folder joined with the bundle identifier, or
// none when the folder cannot be resolved (the engine then uses its own default).
std::optional<std::filesystem::path> data_folder(const platform::Platform& platform,
                                                 const config::Context& context);

// Makes the profile folder if it is missing and keeps it the user's own: nobody else may list
// or enter it (0700), and the files at its top (cookies, the program's own) are the owner's
// alone (0600 at most), however wide the umask or an earlier run left them. Before the engine
// opens it; a folder that cannot be made or changed is left to the engine as it is.
void make_private(const std::filesystem::path& folder);

// Serves the application scheme from the asset table.
platform::SchemeHandler asset_handler(const config::AssetTable& assets);

}  // namespace valdrun::window
