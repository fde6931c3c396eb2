// The program's permission manifests and capability, embedded from src/config/acl/.
#include <span>
#include <string_view>

#include "config/access.hpp"

namespace valdrun::config {

namespace acl {
extern const std::span<const std::string_view> manifests, capabilities;
}  // namespace acl

AccessData compiled_access_data() { return resolve_access_data(acl::manifests, acl::capabilities); }

}  // namespace valdrun::config
