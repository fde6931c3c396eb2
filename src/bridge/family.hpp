// A command family: the commands behind "plugin:<name>|<command>".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "bridge/invocation.hpp"
#include "config/access.hpp"

namespace valdrun::bridge {

// One call as a family or the application handler receives it.
struct Call {
  std::string command;  // the command part; the full name for the application's commands
  Body body;
  platform::Headers headers;
  std::string window_label;
  std::string webview_label;
  config::CallOrigin origin;
  std::vector<config::CommandGrant> grants;
  Responder responder;
};

class Family {
 public:
  virtual ~Family() = default;
  virtual std::string_view name() const = 0;
  // Takes the call and answers it exactly once, or returns false without answering when
  // the command is not one of this family's.
  virtual bool handle(Call& call) = 0;
  // Installed in every document after the bridge's own scripts; empty for none.
  virtual std::string init_script() const { return {}; }
};

// The application's own commands (bare names): same contract as Family::handle.
using AppCommandHandler = std::function<bool(Call&)>;

}  // namespace valdrun::bridge
