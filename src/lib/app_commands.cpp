#include "lib/app_commands.hpp"

#include "bridge/args.hpp"

namespace valdrun {

namespace {

// The host side's implementation language, named in the greeting.
constexpr std::string_view kHostLanguage = "C++";

void greet(bridge::Call& call) {
  auto name = bridge::Args(call).get<std::string_view>("name");
  if (!name) return call.responder.fail(name.error());
  std::string reply = "Hello, ";
  reply += *name;
  reply += "! You've been greeted from ";
  reply += kHostLanguage;
  reply += "!";
  call.responder.ok(json::value(reply));
}

}  // namespace

bool app_command_handler(bridge::Call& call) {
  if (call.command != "greet") return false;
  greet(call);
  return true;
}

}  // namespace valdrun
