// The GL renderer of the display the program's window is on, and the engine's compositing
// policy chosen from it.
#pragma once

#include <webkit2/webkit2.h>

#include <optional>
#include <string>

namespace valdrun::platform::gtk {

// GL_RENDERER of an OpenGL ES context made through EGL on the default GDK display (X11 or
// Wayland); none when no context can be made there.
std::optional<std::string> display_gl_renderer();

// Composited where a GPU renders, not where GL is done in software or missing
// (`window::compositing_for`). The display is asked once per process. When the engine's own
// switches (WEBKIT_DISABLE_COMPOSITING_MODE, WEBKIT_FORCE_COMPOSITING_MODE) are set, the
// person who set them has chosen: none is returned and the engine's choice stands.
std::optional<WebKitHardwareAccelerationPolicy> chosen_acceleration_policy();

}  // namespace valdrun::platform::gtk
