// The WebView2 runtime behind the backend's engine interface.
#pragma once

#include "platform/win32/engine.hpp"

namespace valdrun::platform::win32 {

// Loads WebView2Loader.dll from the executable's folder when first asked for an
// environment. Failures, a missing loader included, read "WebView2 error: " and the
// system's text for the status.
std::unique_ptr<engine::Runtime> make_webview2_runtime();

}  // namespace valdrun::platform::win32
