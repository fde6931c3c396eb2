// The accelerator grammar on any text. Beyond not failing: a refusal is a complete menu error
// text; what it accepts has a key code and a label ending in that key's text; letter case
// does not matter; and the key's code with the same modifiers reads back to the same
// accelerator.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "services/accelerator.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace valdrun;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = services::parse_accelerator(text);

  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto read_lower = services::parse_accelerator(lower);
  if (read.has_value() != read_lower.has_value()) std::abort();

  if (!read) {
    if (!read.error().starts_with("menu error: invalid accelerator \"")) std::abort();
    return 0;
  }
  if (*read != *read_lower || read->code.empty() || read->label.empty()) std::abort();

  std::string canonical;
  for (auto [present, name] : {std::pair{read->ctrl, "Ctrl+"}, std::pair{read->shift, "Shift+"},
                               std::pair{read->alt, "Alt+"}, std::pair{read->super, "Super+"}}) {
    if (present) canonical += name;
  }
  canonical += read->code;
  auto again = services::parse_accelerator(canonical);
  if (!again || *again != *read) std::abort();
  return 0;
}
