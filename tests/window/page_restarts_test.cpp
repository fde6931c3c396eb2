#include "window/page_restarts.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace valdrun::window {
namespace {

using namespace std::chrono_literals;
using Action = PageRestarts::Action;

std::vector<Action> ends_at(PageRestarts& restarts, std::initializer_list<std::chrono::seconds> times) {
  const auto start = PageRestarts::Clock::time_point{} + 1000s;
  std::vector<Action> out;
  for (auto t : times) out.push_back(restarts.ended(start + t));
  return out;
}

TEST(PageRestarts, ReloadsUntilTheThirdEndWithinAMinuteThenShowsThatThePageStopped) {
  struct Case {
    const char* what;
    std::initializer_list<std::chrono::seconds> times;
    std::vector<Action> want;
  };
  const Case cases[] = {
      {"ends far apart",
       {0s, 61s, 122s, 183s},
       {Action::Reload, Action::Reload, Action::Reload, Action::Reload}},
      {"three in a row", {0s, 1s, 2s}, {Action::Reload, Action::Reload, Action::ShowStopped}},
      {"the third just inside the minute",
       {0s, 30s, 59s},
       {Action::Reload, Action::Reload, Action::ShowStopped}},
      {"the first has left the minute", {0s, 30s, 60s}, {Action::Reload, Action::Reload, Action::Reload}},
      // After Try again, an end close behind the others shows the page again at once; once
      // they have aged out, the page is reloaded again.
      {"past the limit",
       {0s, 1s, 2s, 10s, 100s, 101s},
       {Action::Reload, Action::Reload, Action::ShowStopped, Action::ShowStopped, Action::Reload,
        Action::Reload}},
  };
  for (const auto& c : cases) {
    PageRestarts restarts;
    EXPECT_EQ(ends_at(restarts, c.times), c.want) << c.what;
  }
}

TEST(PageRestarts, ALimitOfOneShowsThePageAtTheFirstEnd) {
  PageRestarts restarts(1, 60s);
  EXPECT_EQ(ends_at(restarts, {0s}), std::vector<Action>{Action::ShowStopped});
  PageRestarts none(0, 60s);
  EXPECT_EQ(ends_at(none, {0s}), std::vector<Action>{Action::ShowStopped});
}

}  // namespace
}  // namespace valdrun::window
