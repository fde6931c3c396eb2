#include "lib/app_commands.hpp"

#include "bridge/args.hpp"

namespace valdrun {

namespace {

// The host side's implementation language, named in the greeting.
constexpr std::string_view kHostLanguage = "C++";

void greet(bridge::Call& call) {
  auto name = bridge::Args(call).get<std::string_view>("name");
  if (!name) return call.responder.fail(name.error());
  // Written straight as the JSON string: a long name is then held once more, not thrice.
  constexpr std::string_view kBefore = "Hello, ";
  constexpr std::string_view kAfter = "! You've been greeted from ";
  std::string reply;
  reply.reserve(name->size() + kBefore.size() + kAfter.size() + kHostLanguage.size() + 3);
  reply += '"';
  reply += kBefore;
  json::escape_to(reply, *name);
  reply += kAfter;
  reply += kHostLanguage;
  reply += "!\"";
  call.responder.respond(bridge::JsonText{std::move(reply)});
}

}  // namespace

bool app_command_handler(bridge::Call& call) {
  if (call.command != "greet") return false;
  greet(call);
  return true;
}

}  // namespace valdrun
