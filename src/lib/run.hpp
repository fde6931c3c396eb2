// The program's life cycle: start-up, the run, and the exit code.
#pragma once

#include "config/context.hpp"
#include "platform/platform.hpp"

namespace valdrun {

inline constexpr int kExitFatal = 101;

// Starts the application on the given platform and serves it until the last window closes.
// Returns 0 then, or 101 after writing the reason to stderr. Exceptions that escape are
// panics on the main thread: the process entry turns them into 101.
int run(platform::Platform& platform, const config::Literals& literals = config::compiled_literals());

}  // namespace valdrun
