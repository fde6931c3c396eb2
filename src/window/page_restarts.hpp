// What a web view does when the process that runs its page ends under it (a crash, the
// engine's memory limit). The page is loaded again from the start each time, unless it has
// ended this often in a short while: a page that keeps taking its process down would then
// only flicker and end again, so the player is shown why and chooses when to try again.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>

namespace valdrun::window {

class PageRestarts {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kMostEnds = 3;
  static constexpr std::chrono::seconds kWithin{60};

  enum class Action { Reload, ShowStopped };

  explicit PageRestarts(std::size_t most_ends = kMostEnds, Clock::duration within = kWithin);

  // The page's process ended at `now`: load the page again, or show that it stopped (the
  // `most_ends`-th end within `within`). Ends before that window no longer count.
  Action ended(Clock::time_point now);

 private:
  std::size_t most_ends_;
  Clock::duration within_;
  std::deque<Clock::time_point> ends_;
};

}  // namespace valdrun::window
