#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace valdrun {

// Raw bytes moved between the page and the host. Moved, never copied, along the call path.
using Bytes = std::vector<std::uint8_t>;

// Copied as bytes from bytes, so that the copy is one block move rather than a conversion of
// each character.
inline Bytes to_bytes(std::string_view text) {
  const auto* first = reinterpret_cast<const std::uint8_t*>(text.data());
  return Bytes(first, first + text.size());
}

inline std::string_view as_text(const Bytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace valdrun
