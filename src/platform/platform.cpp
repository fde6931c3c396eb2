/*
 * Finds headers by linear scan and supplies the default profile claim, which holds nothing.
 */
#include "platform/platform.hpp"

#include <algorithm>

#include "common/ascii.hpp"

namespace valdrun::platform {

// Header names are ASCII.
using ascii::equal_ignoring_case;

// The view points into entries_, so a later add() may leave it dangling.
std::optional<std::string_view> Headers::get(std::string_view name) const {
  for (const auto& [key, value] : entries_) {
    if (equal_ignoring_case(key, name)) return value;
  }
  return std::nullopt;
}

Result<std::unique_ptr<ProfileClaim>> Platform::claim_profile(const std::filesystem::path&) {
  // Not null, which would tell the caller to end.
  return std::make_unique<ProfileClaim>();
}

}  // namespace valdrun::platform
