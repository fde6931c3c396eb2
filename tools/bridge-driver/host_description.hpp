// The headless host bridge-driver runs, as a JSON description names it (the variable
// VALDRUN_DRIVER_HOST), so the Windows path rules and folders can be tried from outside.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "platform/headless/headless.hpp"

namespace valdrun::tools {

// The headless defaults with what the description names in their place: "flavour"
// ("windows" or "posix"), "os", "folders" (known-folder name to path; the folders left out
// are ones the host lacks), "temp" and "exe" (a path or null), "cwd" (a path or
// {"error": text}). Every key is optional. Anything else, an unknown key or folder name or a
// value of the wrong type, is refused with a message that says which.
std::expected<platform::headless::Options, std::string> host_options(std::string_view description);

}  // namespace valdrun::tools
