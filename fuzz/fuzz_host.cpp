/*
 * Drives the host from the fuzzer's thread: requests go through the webview, closing and settling
 * through posted tasks, and futures turn both answers and settling into blocking calls.
 */
#include "fuzz_host.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>

namespace valdrun::fuzz {

FuzzHost::FuzzHost() : webview_(app_.webview()), key_(app_.invoke_key()) {}

FuzzHost::~FuzzHost() {
  app_.platform().post([&platform = app_.platform()] {
    // Looked up only when the task runs, as the window may be gone by then.
    if (auto* window = platform.window("main")) window->close();
  });
  app_.wait();
}

std::string FuzzHost::with_key(std::string text) const {
  for (auto at = text.find("$KEY"); at != std::string::npos; at = text.find("$KEY", at + key_.size())) {
    text.replace(at, 4, key_);
  }
  return text;
}

platform::SchemeResponse FuzzHost::request(platform::SchemeRequest request) {
  auto answer = webview_.request("ipc", std::move(request));
  if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    std::fputs("a request was not answered within 20 s\n", stderr);
    std::abort();
  }
  try {
    // A promise dropped without a value also makes the future ready, so get() throws instead of
    // the wait timing out.
    return answer.get();
  } catch (const std::future_error&) {
    // Only a call with a wrong invoke key goes unanswered, and only on purpose.
    return {.status = 0, .headers = {}, .body = {}};
  }
}

void FuzzHost::settle() {
  std::promise<void> done;
  // `done` can be captured by reference because the wait below outlasts the task.
  app_.platform().post([&] { done.set_value(); });
  done.get_future().wait();
}

std::pair<std::string_view, std::string_view> first_line(std::string_view input) {
  auto end = input.find('\n');
  // "a" and "a\n" both give an empty rest.
  if (end == std::string_view::npos) return {input, {}};
  return {input.substr(0, end), input.substr(end + 1)};
}

}  // namespace valdrun::fuzz
