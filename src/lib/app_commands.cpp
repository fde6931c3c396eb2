#include "lib/app_commands.hpp"

namespace valdrun {

bool app_command_handler(bridge::Call& call) {
  if (call.command != "greet") return false;
  call.responder.fail("not implemented");
  return true;
}

}  // namespace valdrun
