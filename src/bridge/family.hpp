// A command family: the commands behind "plugin:<name>|<command>", each declared as a row
// of the family's table.
#pragma once

#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bridge/invocation.hpp"
#include "config/access.hpp"

namespace valdrun::bridge {

class Host;
class Args;

// One call as a family or the application handler receives it.
struct Call {
  std::string command;  // the command part; the full name for the application's commands
  Body body;
  platform::Headers headers;
  std::string window_label;
  std::string webview_label;
  config::CallOrigin origin;
  std::string document_origin;  // the calling document's (bridge::document_origin)
  std::vector<config::CommandGrant> grants;
  Responder responder;
};

// What a command gives the page: a value, JSON text made already, or bytes; or the error
// text the page sees.
using Reply = std::variant<json::value, JsonText, Bytes>;
using Answer = std::expected<Reply, std::string>;

// Where a command runs. Calls arrive on the loop thread.
enum class RunsOn {
  Loop,     // there, at once: quick work, and work on objects that belong to the loop
  Workers,  // on the worker pool, so that the loop goes on serving while the command waits
};

// One row of a family's table: the command, where it runs, and what it makes of its call
// and arguments.
template <typename Owner>
struct Command {
  std::string_view name;
  RunsOn runs_on;
  Answer (*run)(Owner& family, const Call& call, Args& args);
};

class Family {
 public:
  virtual ~Family() = default;
  // The <name> of "plugin:<name>|...".
  virtual std::string_view name() const = 0;
  // Takes the call and answers it exactly once, or returns false without answering when
  // the command is not one of this family's.
  virtual bool handle(Call& call) = 0;
  // Installed in every document after the bridge's own scripts; empty for none.
  virtual std::string init_script() const { return {}; }
};

// Runs a command where it belongs, binds the call's arguments for it, and answers the call
// with its answer. Every family's command goes through here.
void run_command(Host& host, RunsOn runs_on, Call call, std::function<Answer(const Call&, Args&)> run);

// Runs fn (which gives an Answer) on the loop thread and waits for it: for a command on the
// worker pool that must touch the loop's objects. Fails when the loop stopped first.
Answer on_loop(Host& host, const std::function<Answer()>& fn);

// A family whose commands are the rows of Self::commands(), named Self::kName.
template <typename Self, typename Base = Family>
class TableFamily : public Base {
 public:
  std::string_view name() const final { return Self::kName; }

  bool handle(Call& call) final {
    for (const Command<Self>& command : Self::commands()) {
      if (command.name != call.command) continue;
      run_command(host(), command.runs_on, std::move(call),
                  [self = static_cast<Self*>(this), run = command.run](const Call& c, Args& args) {
                    return run(*self, c, args);
                  });
      return true;
    }
    return false;
  }

  Host& host() const { return *host_; }

 protected:
  explicit TableFamily(Host& host) : host_(&host) {}
  // For a family that meets its host only when it is set up.
  TableFamily() = default;
  void attach(Host& host) { host_ = &host; }

 private:
  Host* host_ = nullptr;
};

// The application's own commands (bare names): same contract as Family::handle.
using AppCommandHandler = std::function<bool(Call&)>;

}  // namespace valdrun::bridge
