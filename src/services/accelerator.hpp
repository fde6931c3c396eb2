// Accelerator texts a page gives menu items ("CmdOrCtrl+Shift+K"): their grammar, the key
// names they may use, and the form Windows shows after an item's text.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "platform/platform.hpp"

namespace valdrun::services {

// Parts joined by "+", trimmed, case-insensitive: modifiers first, then exactly one key.
// Failures are the complete page-visible text, "menu error: " included.
std::expected<platform::MenuAccelerator, std::string> parse_accelerator(std::string_view text);

}  // namespace valdrun::services
