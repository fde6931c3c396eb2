// Collects, before the run, everything the application needs besides its context.
#pragma once

#include <memory>
#include <vector>

#include "bridge/extension.hpp"
#include "bridge/family.hpp"
#include "bridge/invoke_key.hpp"

namespace valdrun {

class Builder {
 public:
  explicit Builder(bridge::InvokeKey key) : key_(std::move(key)) {}

  void add_extension(std::unique_ptr<bridge::Extension> extension) {
    extensions_.push_back(std::move(extension));
  }
  // Replaces the default handler, which handles no command.
  void set_command_handler(bridge::AppCommandHandler handler) { handler_ = std::move(handler); }
  // Work spawned for the worker pool runs as tasks of the loop instead, so that a host whose
  // caller turns the loop runs on that one thread. The program itself keeps its workers.
  void run_workers_on_loop() { workers_on_loop_ = true; }

 private:
  friend class Application;
  bridge::InvokeKey key_;
  std::vector<std::unique_ptr<bridge::Extension>> extensions_;
  bridge::AppCommandHandler handler_ = [](bridge::Call&) { return false; };
  bool workers_on_loop_ = false;
};

}  // namespace valdrun
