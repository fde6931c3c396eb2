/*
 * Tracks the retry delay: a failure hands out the current one and doubles the next, while a
 * success or a returning network resets it.
 */
#include "window/reconnect.hpp"

#include <algorithm>

namespace valdrun::window {

Reconnect::Reconnect(Delay first, Delay longest)
    : first_(first), longest_(std::max(first, longest)), next_(first) {}

Reconnect::Delay Reconnect::failed() {
  failing_ = true;
  Delay delay = next_;
  next_ = std::min(next_ * 2, longest_);
  return delay;
}

void Reconnect::succeeded() {
  failing_ = false;
  next_ = first_;
}

bool Reconnect::network_changed(bool available) {
  // Worked out before the stored state is overwritten, since only a change from unavailable to
  // available counts.
  bool came_back = available && !network_available_;
  network_available_ = available;
  if (!came_back || !failing_) return false;
  next_ = first_;
  return true;
}

}  // namespace valdrun::window
