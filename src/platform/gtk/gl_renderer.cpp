/*
 * Finds the name of the GL renderer on the default display and turns it into WebKit's hardware
 * acceleration policy. chosen_acceleration_policy looks at the environment first; only when
 * neither engine switch is set does it need display_gl_renderer, which makes a throwaway OpenGL ES
 * context, reads the name and destroys the context again. The resulting policy is kept for the
 * life of the process.
 */
#include "platform/gtk/gl_renderer.hpp"

#include <epoxy/egl.h>
#include <epoxy/gl.h>
#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <cstdlib>

#include "window/compositing.hpp"

namespace valdrun::platform::gtk {

namespace {

EGLDisplay egl_display_of(GdkDisplay* display) {
  // Asking for extensions with EGL_NO_DISPLAY queries the client extensions, which works before
  // there is a display. The build macros only tell what GDK supports, so the kind of the running
  // display is tested as well.
  if (!display || !epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_EXT_platform_base")) return EGL_NO_DISPLAY;
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(display) && epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_EXT_platform_x11")) {
    return eglGetPlatformDisplayEXT(EGL_PLATFORM_X11_EXT, gdk_x11_display_get_xdisplay(display), nullptr);
  }
#endif
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(display) &&
      epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_EXT_platform_wayland")) {
    return eglGetPlatformDisplayEXT(EGL_PLATFORM_WAYLAND_EXT, gdk_wayland_display_get_wl_display(display),
                                    nullptr);
  }
#endif
  return EGL_NO_DISPLAY;
}

// A value of "0" counts as not set, while "1" or other text counts as set.
bool engine_switch_set(const char* name) {
  const char* value = std::getenv(name);
  return value && std::string_view(value) != "0";
}

}  // namespace

std::optional<std::string> display_gl_renderer() {
  EGLDisplay egl = egl_display_of(gdk_display_get_default());
  // The display is the one the engine's own EGL display on this connection is: it stays
  // initialised (terminating it would end the engine's contexts on it too).
  if (egl == EGL_NO_DISPLAY || !eglInitialize(egl, nullptr, nullptr) || !eglBindAPI(EGL_OPENGL_ES_API)) {
    return std::nullopt;
  }
  const EGLint config_wanted[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT,
                                  EGL_NONE};
  EGLConfig config = nullptr;
  EGLint configs = 0;
  // eglChooseConfig can succeed and still match nothing, so the count is checked too.
  if (!eglChooseConfig(egl, config_wanted, &config, 1, &configs) || configs < 1) return std::nullopt;
  const EGLint context_wanted[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  EGLContext context = eglCreateContext(egl, config, EGL_NO_CONTEXT, context_wanted);
  if (context == EGL_NO_CONTEXT) return std::nullopt;
  // glGetString needs a current context; a 1 by 1 off-screen surface provides one without a
  // window.
  const EGLint surface_size[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
  EGLSurface surface = eglCreatePbufferSurface(egl, config, surface_size);
  std::optional<std::string> renderer;
  if (surface != EGL_NO_SURFACE && eglMakeCurrent(egl, surface, surface, context)) {
    // The string belongs to GL, so it is copied while the context still exists.
    if (const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER))) renderer = name;
    // The context is released from the thread first, because EGL puts off destroying one that is
    // still current.
    eglMakeCurrent(egl, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  }
  if (surface != EGL_NO_SURFACE) eglDestroySurface(egl, surface);
  eglDestroyContext(egl, context);
  return renderer;
}

std::optional<WebKitHardwareAccelerationPolicy> chosen_acceleration_policy() {
  if (engine_switch_set("WEBKIT_DISABLE_COMPOSITING_MODE") ||
      engine_switch_set("WEBKIT_FORCE_COMPOSITING_MODE")) {
    return std::nullopt;
  }
  // Initialised on the first call that gets past the switches, and only once even if threads race.
  // A missing renderer is passed on as none for compositing_for to judge.
  static const WebKitHardwareAccelerationPolicy chosen = [] {
    auto renderer = display_gl_renderer();
    return window::compositing_for(renderer) == window::Compositing::Composited
               ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
               : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
  }();
  return chosen;
}

}  // namespace valdrun::platform::gtk
