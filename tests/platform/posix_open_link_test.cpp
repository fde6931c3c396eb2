// Opening a link on a POSIX system: the opener is started and reaped, and a missing opener
// is an error with the system's text.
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

TEST(PosixOpenLink, AMissingProgramIsTheSystemsError) {
  EXPECT_EQ(open_link("https://example.com", "valdrun-no-such-opener").error(),
            "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace valdrun::platform::posix
