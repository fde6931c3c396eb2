// The application's own commands (bare invocation names).
#pragma once

#include "bridge/family.hpp"

namespace valdrun {

// Handles `greet`; reports every other name as not handled.
bool app_command_handler(bridge::Call& call);

}  // namespace valdrun
