// The program's life cycle: start-up, the run, and the exit code.
#pragma once

#include <memory>

#include "bridge/invoke_key.hpp"
#include "config/context.hpp"
#include "platform/platform.hpp"

namespace valdrun {

inline constexpr int kExitFatal = 101;

// Starts the application on the given platform and serves it until the last window closes.
// Returns 0 then, or 101 after writing the reason to stderr. Exceptions that escape are
// panics on the main thread: the process entry turns them into 101.
int run(platform::Platform& platform, const config::Literals& literals = config::compiled_literals());

class Application;
// The application run() serves, with the extensions and handlers the program has, over a
// context built before: a process that makes many hosts (the fuzz targets) builds the context
// once and shares it. With workers_on_loop the host runs on its loop thread alone.
platform::Result<std::unique_ptr<Application>> build_application(platform::Platform& platform,
                                                                 std::shared_ptr<const config::Context> context,
                                                                 bridge::InvokeKey key, bool workers_on_loop = false);

}  // namespace valdrun
