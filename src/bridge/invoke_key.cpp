/*
 * Turns sixteen random bytes into a twenty-character text key and checks presented texts against
 * it. generate fills the buffer and passes it to from_bytes, which encodes it; a failed draw
 * returns an error before any key is built from the zeroed buffer.
 */
#include "bridge/invoke_key.hpp"

#include "platform/platform.hpp"

namespace valdrun::bridge {

std::string z85_encode(std::span<const std::uint8_t> data) {
  static constexpr char kAlphabet[] =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  std::string out;
  out.reserve(data.size() / 4 * 5);
  // Four bytes, read big-endian, give five base-85 digits: 85^5 is 4437053125, just above 2^32.
  // One to three leftover bytes would be dropped.
  for (std::size_t i = 0; i + 4 <= data.size(); i += 4) {
    std::uint32_t value = (std::uint32_t{data[i]} << 24) | (std::uint32_t{data[i + 1]} << 16) |
                          (std::uint32_t{data[i + 2]} << 8) | data[i + 3];
    char group[5];
    for (int d = 4; d >= 0; --d) {
      group[d] = kAlphabet[value % 85];
      value /= 85;
    }
    out.append(group, 5);
  }
  return out;
}

std::expected<InvokeKey, std::string> InvokeKey::generate(platform::Platform& platform) {
  std::array<std::uint8_t, kRandomBytes> bytes{};
  if (auto ok = platform.secure_random(bytes); !ok) {
    return std::unexpected("failed to draw the invoke key: " + ok.error());
  }
  return from_bytes(bytes);
}

InvokeKey InvokeKey::from_bytes(std::span<const std::uint8_t, kRandomBytes> bytes) {
  return InvokeKey(z85_encode(bytes));
}

bool InvokeKey::matches(std::string_view presented) const {
  // The length is public (fixed); only the contents must not leak through timing.
  if (presented.size() != text_.size()) return false;
  // Collects the differing bits of all positions, so a mismatch does not end the loop early.
  unsigned char diff = 0;
  for (std::size_t i = 0; i < text_.size(); ++i) {
    diff |= static_cast<unsigned char>(presented[i] ^ text_[i]);
  }
  return diff == 0;
}

}  // namespace valdrun::bridge
