/*
 * Implements the one-shot answer: copies share a slot whose sink is taken out under its mutex and
 * called after release.
 */
#include "bridge/invocation.hpp"

#include <mutex>

namespace valdrun::bridge {

struct Responder::Slot {
  std::mutex mutex;
  Sink sink;  // empty once used

  ~Slot() {
    if (sink) sink(ErrorValue{json::value("the command ended without an answer")});
  }
};

Responder::Responder(Sink sink) : slot_(std::make_shared<Slot>()) { slot_->sink = std::move(sink); }

void Responder::respond(InvokeResponse response) const {
  Sink sink;
  {
    std::lock_guard lock(slot_->mutex);
    sink = std::move(slot_->sink);
    // A moved-from std::function has an unspecified state, so it is emptied explicitly for later
    // calls and the destructor.
    slot_->sink = nullptr;
  }
  if (sink) sink(std::move(response));
}

void Responder::abandon() const {
  std::lock_guard lock(slot_->mutex);
  slot_->sink = nullptr;
}

}  // namespace valdrun::bridge
