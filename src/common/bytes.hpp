#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace valdrun {

// Raw bytes moved between the page and the host. Moved, never copied, along the call path.
using Bytes = std::vector<std::uint8_t>;

inline Bytes to_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline std::string_view as_text(const Bytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace valdrun
