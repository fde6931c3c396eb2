// The engine settings a streamed game depends on, set to known values instead of being left
// to defaults that differ between engine versions and builds.
#pragma once

#include <webkit2/webkit2.h>

#include "platform/platform.hpp"

namespace valdrun::platform::gtk {

void apply_media_settings(WebKitSettings* engine_settings, const WebViewSettings& settings);

}  // namespace valdrun::platform::gtk
