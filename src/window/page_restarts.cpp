#include "window/page_restarts.hpp"

#include <algorithm>

namespace valdrun::window {

PageRestarts::PageRestarts(std::size_t most_ends, Clock::duration within)
    : most_ends_(std::max<std::size_t>(most_ends, 1)), within_(within) {}

PageRestarts::Action PageRestarts::ended(Clock::time_point now) {
  while (!ends_.empty() && now - ends_.front() >= within_) ends_.pop_front();
  ends_.push_back(now);
  if (ends_.size() > most_ends_) ends_.pop_front();
  // Past the limit, an end right after the player's Try again shows the page again: the
  // player asked once, and the page is not loaded over and over on their behalf.
  return ends_.size() < most_ends_ ? Action::Reload : Action::ShowStopped;
}

}  // namespace valdrun::window
