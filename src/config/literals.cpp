// The literal values compiled into the program. The end-to-end build takes its frontend from
// the environment so that a loopback server can play the start page; this is the only place
// where the two builds differ.
#include <cstdlib>

#include "config/build_settings.hpp"
#include "config/context.hpp"

namespace valdrun::config {

const Literals& compiled_literals() {
  static const Literals literals = [] {
    Literals l{.dev_url = "http://localhost:1420/", .frontend = kFrontend, .version = kVersion};
#ifdef VALDRUN_E2E
    if (const char* url = std::getenv("VALDRUN_E2E_START_URL")) l.frontend = url;
    l.mock_capture_devices = std::getenv("VALDRUN_E2E_MOCK_CAPTURE") != nullptr;
#endif
    return l;
  }();
  return literals;
}

}  // namespace valdrun::config
