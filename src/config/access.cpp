#include "config/access.hpp"

namespace valdrun::config {

AccessAuthority::AccessAuthority() = default;

std::optional<std::vector<CommandGrant>> AccessAuthority::resolve_access(std::string_view,
                                                                         std::string_view,
                                                                         std::string_view,
                                                                         const CallOrigin&) const {
  return std::nullopt;
}

bool AccessAuthority::has_app_manifest() const { return false; }

}  // namespace valdrun::config
