/*
 * Runs the application over a headless platform on the calling thread, where posted work waits
 * until the loop is drained. Construction generates the invoke key, builds the application, starts
 * it inside a drain and then looks up the web view which that start must have made. A request goes
 * to that web view, the loop is drained, and the future is read without waiting; a future still
 * pending is kept. Destruction closes the window, drains, finishes and frees the application, and
 * then requires the kept futures to be ready.
 */
#include "support/inline_host.hpp"

#include <cstdio>
#include <cstdlib>

#include "lib/application.hpp"
#include "lib/run.hpp"

namespace valdrun::testing {

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "inline host: %s\n", what);
  std::abort();
}

const std::shared_ptr<const config::Context>& shared_context() {
  static const auto context = std::make_shared<const config::Context>(config::build_context());
  return context;
}

}  // namespace

InlineHost::InlineHost(platform::headless::Options options) : platform_(std::move(options)) {
  auto key = bridge::InvokeKey::generate(platform_);
  if (!key) fail("no invoke key");
  // Copied out first, because the key itself is moved into the application below.
  key_ = std::string(key->text());
  auto app = build_application(platform_, shared_context(), std::move(*key), /*workers_on_loop=*/true);
  if (!app) fail("the application could not be built");
  app_ = std::move(*app);
  platform_.drain([this] { app_->start(); });
  webview_ = platform_.wait_for_webview("main", std::chrono::milliseconds(0));
  if (!webview_) fail("the host made no main web view");
}

InlineHost::~InlineHost() {
  platform_.post([&platform = platform_] {
    if (auto* window = platform.window("main")) window->close();
  });
  platform_.drain();
  app_->finish();
  app_.reset();
  // A promise destroyed without a value also makes its future ready, so this check has to follow
  // the release of the application.
  for (auto& answer : unanswered_) {
    if (answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      fail("a request was neither answered nor let go when its host went");
    }
  }
}

std::string InlineHost::with_key(std::string text) const {
  // The search resumes after the inserted key, so the replacement text is not scanned again.
  for (auto at = text.find("$KEY"); at != std::string::npos; at = text.find("$KEY", at + key_.size())) {
    text.replace(at, 4, key_);
  }
  return text;
}

platform::SchemeResponse InlineHost::request(platform::SchemeRequest request) {
  auto answer = webview_->request("ipc", std::move(request));
  platform_.drain();
  if (answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    // Held by the host, as a call with a wrong invoke key may be until its document goes.
    unanswered_.push_back(std::move(answer));
    return {.status = 0, .headers = {}, .body = {}};
  }
  try {
    return answer.get();
  } catch (const std::future_error&) {
    // Only a call with a wrong invoke key goes unanswered, and only on purpose.
    return {.status = 0, .headers = {}, .body = {}};
  }
}

}  // namespace valdrun::testing
