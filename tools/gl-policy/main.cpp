// Prints what the desktop program decides about compositing on this display, and why: the
// display's GL renderer and the engine's policy, one per line ("none" where the engine's own
// switch decides). Used by the stream benchmark to mark the program's choice.
#include <gtk/gtk.h>

#include <iostream>

#include "platform/gtk/gl_renderer.hpp"

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::cerr << "gl-policy: no display\n";
    return 1;
  }
  auto renderer = valdrun::platform::gtk::display_gl_renderer();
  auto policy = valdrun::platform::gtk::chosen_acceleration_policy();
  std::cout << (renderer ? *renderer : "none") << "\n";
  if (!policy) {
    std::cout << "none\n";
  } else {
    std::cout << (*policy == WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS ? "always" : "never") << "\n";
  }
  return 0;
}
