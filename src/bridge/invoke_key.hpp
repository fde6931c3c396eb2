// The per-run invoke key every page call must present.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace valdrun::platform {
class Platform;
}

namespace valdrun::bridge {

// Z85 (ZeroMQ RFC 32) of data whose length is a multiple of 4.
std::string z85_encode(std::span<const std::uint8_t> data);

class InvokeKey {
 public:
  static constexpr std::size_t kRandomBytes = 16;
  static constexpr std::size_t kLength = 20;

  // Draws a fresh key from the operating system's secure random source.
  static std::expected<InvokeKey, std::string> generate(platform::Platform& platform);
  static InvokeKey from_bytes(std::span<const std::uint8_t, kRandomBytes> bytes);

  // Constant-time comparison with a presented key.
  bool matches(std::string_view presented) const;
  // For writing into the transport script only; never log it.
  std::string_view text() const { return text_; }

 private:
  explicit InvokeKey(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

}  // namespace valdrun::bridge
