// The floor of an image call's argument reading: a streaming read of the numbers of the
// first JSON array in the text straight into bytes, with no JSON tree, no checks and no
// binding. Shared by the host and the engine benchmarks.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/bytes.hpp"

namespace bench {

inline valdrun::Bytes read_pixels(std::string_view text) {
  valdrun::Bytes bytes;
  auto at = text.find('[');
  if (at == std::string_view::npos) return bytes;
  unsigned value = 0;
  bool digits = false;
  for (char c : text.substr(at + 1)) {
    if (c >= '0' && c <= '9') {
      value = value * 10 + static_cast<unsigned>(c - '0');
      digits = true;
    } else {
      if (digits) bytes.push_back(static_cast<std::uint8_t>(value));
      value = 0;
      digits = false;
      if (c == ']') break;
    }
  }
  return bytes;
}

}  // namespace bench
