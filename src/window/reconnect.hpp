// When to try a page again after its load failed. A backend that shows its own error page
// follows this: it waits the delay a failure returns, retries at once when the network comes
// back, and starts over from the first delay once a load goes through. The delays double
// up to a ceiling, so a service that is down is never hammered.
#pragma once

#include <chrono>

namespace valdrun::window {

class Reconnect {
 public:
  using Delay = std::chrono::seconds;
  static constexpr Delay kFirstDelay{2};
  static constexpr Delay kLongestDelay{60};

  explicit Reconnect(Delay first = kFirstDelay, Delay longest = kLongestDelay);

  // A load failed: how long to wait before the next attempt (2, 4, 8 ... 60, 60 ...).
  Delay failed();
  // A load went through: nothing to retry, and the next failure waits the first delay again.
  void succeeded();
  // The system says whether the network is available. True when it has just come back while
  // loads were failing: retry at once, and the delays start over. Reports that change
  // nothing (available again and again) never trigger a retry.
  bool network_changed(bool available);

  bool failing() const { return failing_; }

 private:
  Delay first_;
  Delay longest_;
  Delay next_;
  bool failing_ = false;
  bool network_available_ = true;
};

}  // namespace valdrun::window
