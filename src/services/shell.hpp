// The `shell` extension: links that a page asks to open in a new browsing context go to the
// system's handler for them, never into the client itself.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "bridge/extension.hpp"
#include "common/regex.hpp"

namespace valdrun::services {

// The only addresses a page may have opened: web, mail and telephone links, each with a
// word character and at least one more character after the scheme.
inline constexpr std::string_view kLinkPattern = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";

// The program handed to the system for a `with` name: the name is lower-cased as Unicode
// text and looked up among the known openers and browsers. None when it is not known.
std::optional<std::string_view> program_for(std::string_view name);

// `open` (asynchronous), and the link interceptor as the page script. The extension's other
// commands are refused by the access gate for every page and exist here only by name.
class ShellExtension final : public bridge::TableFamily<ShellExtension, bridge::Extension> {
 public:
  static constexpr std::string_view kName = "shell";
  platform::Result<> setup(bridge::Host& host) override;
  static std::span<const bridge::Command<ShellExtension>> commands();
  std::string init_script() const override;

  // Whether the link pattern accepts path. Only after setup.
  bool link_allowed(std::string_view path) const;

 private:
  // Compiled once per process from the compiled-in pattern; matching only reads it, so every
  // host and its workers share it.
  const Regex* pattern_ = nullptr;
};

}  // namespace valdrun::services
