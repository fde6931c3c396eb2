// The bridge over a fake host with the services as the program assembles them: the shell
// extension first, then the built-in families. Calls go over the ipc scheme and, with the
// fake host running everything at once, are answered before call() returns.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "bridge/bridge.hpp"
#include "lib/app_commands.hpp"
#include "services/families.hpp"
#include "services/shell.hpp"
#include "support/fake_host.hpp"

namespace valdrun::testing {

// The answer to one call: its JSON value, and whether it is an error.
struct Answer {
  bool ok = false;
  json::value value;
};

inline constexpr std::string_view kLocalOrigin = "https://play.valdrun.com";

// A POST to the ipc scheme for cmd, as the transport script sends it.
inline platform::SchemeRequest ipc_request(std::string_view cmd, std::string body, std::string_view key,
                                           std::string_view origin = kLocalOrigin) {
  std::string path = "/";
  for (char c : cmd) {
    if (c == ':') {
      path += "%3A";
    } else if (c == '|') {
      path += "%7C";
    } else {
      path += c;
    }
  }
  platform::SchemeRequest request{.method = "POST", .path = path, .headers = {}, .body = to_bytes(body)};
  request.headers.add("Content-Type", "application/json");
  request.headers.add("Host-Invoke-Key", std::string(key));
  request.headers.add("Origin", std::string(origin));
  request.headers.add("Host-Callback", "1");
  request.headers.add("Host-Error", "2");
  return request;
}

inline Answer read_answer(const platform::SchemeResponse& response) {
  auto value = json::parse(as_text(response.body));
  if (!value) return {.ok = false, .value = json::value(std::string(as_text(response.body)))};
  return {.ok = response.headers.get("Host-Response") == "ok", .value = std::move(*value)};
}

class ServiceBridge {
 public:
  explicit ServiceBridge(platform::headless::Options options = {}) : host(std::move(options)) {
    if (!shell.setup(host)) throw std::runtime_error("the shell extension did not set up");
  }

  Answer call(std::string_view cmd, std::string body = "{}", std::string_view origin = kLocalOrigin) {
    std::optional<platform::SchemeResponse> out;
    bridge.scheme_handler("main")(ipc_request(cmd, std::move(body), bridge.key().text(), origin),
                                  [&](platform::SchemeResponse r) { out = std::move(r); });
    if (!out) return {.ok = false, .value = json::value("<no answer>")};
    return read_answer(*out);
  }

  platform::headless::HeadlessPlatform& platform() {
    return static_cast<platform::headless::HeadlessPlatform&>(host.platform());
  }

  FakeHost host;
  services::ShellExtension shell;
  bridge::Bridge bridge{host, bridge::InvokeKey::from_bytes(std::array<std::uint8_t, 16>{7, 7, 7}),
                        app_command_handler};
  std::vector<std::unique_ptr<bridge::Family>> families =
      services::assemble_families(host, bridge, std::array<bridge::Family*, 1>{&shell});
};

// The value an error answer carries, for comparing with a text.
inline std::string error_text(const Answer& answer) {
  if (answer.ok || !answer.value.is_string()) return "<not an error: " + json::write(answer.value) + ">";
  return std::string(answer.value.get_string());
}

}  // namespace valdrun::testing
