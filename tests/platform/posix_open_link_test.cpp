// Opening a link on a POSIX system: the opener is started and reaped, a missing opener is an
// error with the system's text, and so is an opener that fails within the wait.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/posix/posix.hpp"

namespace valdrun::platform::posix {
namespace {

// Children of this process, running or ended and not yet waited for.
int children() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (name) state ppid ...": the name may hold spaces, so read after its last ')'.
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == getpid()) ++count;
  }
  return count;
}

TEST(PosixOpenLink, StartsTheNamedProgramAndReapsIt) {
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(open_link("https://example.com", "true"));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // An opener nobody reaps stays a child (a zombie) for as long as the program runs.
  while (children() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(children(), 0);
}

TEST(PosixOpenLink, AnOpenerThatFailsIsAnErrorAndOneStillRunningIsSuccess) {
  EXPECT_EQ(open_link("https://example.com", "false").error(),
            "false could not open the link: it exited with status 1 (os error 1)");
  // "sleep 2" outlives the wait: a browser that stays open.
  auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(open_link("2", "sleep", std::chrono::milliseconds(100)));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1)) << "the wait is bounded";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (children() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(children(), 0) << "the opener that outlived the wait is reaped when it ends";
}

TEST(PosixOpenLink, AMissingProgramIsTheSystemsError) {
  EXPECT_EQ(open_link("https://example.com", "valdrun-no-such-opener").error(),
            "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace valdrun::platform::posix
