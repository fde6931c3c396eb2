// The process entry. Command-line arguments are accepted and ignored: nothing reads them, and
// they are never handed to a toolkit that would parse them.
#include <cstdio>
#include <exception>

#include "lib/run.hpp"
#include "platform/platform.hpp"

int main() {
  try {
    auto platform = valdrun::platform::create_platform();
    return valdrun::run(*platform);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "thread 'main' panicked: %s\n", e.what());
  } catch (...) {
    std::fputs("thread 'main' panicked: unknown error\n", stderr);
  }
  return valdrun::kExitFatal;
}
