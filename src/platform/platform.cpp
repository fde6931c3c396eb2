#include "platform/platform.hpp"

#include <algorithm>

namespace valdrun::platform {

namespace {
// Header names are ASCII; a locale-aware lower-casing would only cost time here.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}
}  // namespace

std::optional<std::string_view> Headers::get(std::string_view name) const {
  for (const auto& [key, value] : entries_) {
    if (iequals(key, name)) return value;
  }
  return std::nullopt;
}

Result<std::unique_ptr<ProfileClaim>> Platform::claim_profile(const std::filesystem::path&) {
  return std::make_unique<ProfileClaim>();
}

}  // namespace valdrun::platform
