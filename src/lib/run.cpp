#include "lib/run.hpp"

#include <cstdio>
#include <exception>
#include <optional>

#include "bridge/invoke_key.hpp"
#include "lib/app_commands.hpp"
#include "lib/application.hpp"
#include "lib/builder.hpp"
#include "services/shell.hpp"
#include "window/webview_setup.hpp"

namespace valdrun {

namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;
constexpr const char* kContextThreadName = "create-host-context";

int fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  return kExitFatal;
}

// Builds the context on a thread of its own: the literals' parsing and the access data can
// need more stack than the main thread reserves on some platforms.
std::optional<int> build_context_on_thread(platform::Platform& platform,
                                           const config::Literals& literals,
                                           std::optional<config::Context>& out) {
  // The lambda writes to the caller's variables by reference, which holds only because the thread
  // is joined before this function returns. Exceptions are caught inside it, since the caller's
  // try block cannot catch what another thread throws.
  auto thread = platform.start_thread(kContextThreadName, kContextStackBytes, [&] {
    try {
      out = config::build_context(literals);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "thread '%s' panicked: %s\n", kContextThreadName, e.what());
    } catch (...) {
      std::fprintf(stderr, "thread '%s' panicked: unknown error\n", kContextThreadName);
    }
  });
  if (!thread) return fatal("unable to create thread with 8MiB stack: " + thread.error());
  (*thread)->join();
  // An empty result is how a caught exception shows up here; its own message has already been
  // printed by the thread.
  if (!out) {
    std::fputs("the generated Host `Context` panicked during creation\n", stderr);
    return kExitFatal;
  }
  return std::nullopt;
}

}  // namespace

int run(platform::Platform& platform, const config::Literals& literals) {
  // The key is drawn first: a system without secure randomness never gets as far as the
  // context.
  auto key = bridge::InvokeKey::generate(platform);
  if (!key) return fatal("error while running host application: " + key.error());
  std::optional<config::Context> context;
  if (auto failed = build_context_on_thread(platform, literals, context)) return *failed;

  // One program per profile: a second launch shows the first one's window and ends.
  std::unique_ptr<platform::ProfileClaim> claim;
  if (auto profile = window::data_folder(platform, *context)) {
    auto claimed = platform.claim_profile(*profile);
    if (!claimed) return fatal("error while running host application: " + claimed.error());
    if (!*claimed) return 0;
    claim = std::move(*claimed);
  }

  // Declared after the claim, so the engine is gone before the profile is let go.
  auto app = build_application(platform, std::make_shared<const config::Context>(std::move(*context)),
                               std::move(*key));
  if (!app) return fatal("error while running host application: " + app.error());
  return (*app)->run();
}

platform::Result<std::unique_ptr<Application>> build_application(platform::Platform& platform,
                                                                 std::shared_ptr<const config::Context> context,
                                                                 bridge::InvokeKey key, bool workers_on_loop) {
  Builder builder(std::move(key));
  builder.add_extension(std::make_unique<services::ShellExtension>());
  builder.set_command_handler(app_command_handler);
  if (workers_on_loop) builder.run_workers_on_loop();
  return Application::build(platform, std::move(builder), std::move(context));
}

}  // namespace valdrun
