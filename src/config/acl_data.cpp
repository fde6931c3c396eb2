// The program's permission manifests and capability, embedded from src/config/acl/.
#include <string_view>

#include "config/access.hpp"

namespace valdrun::config {

namespace acl {
extern const std::string_view core, core_app, core_event, core_image, core_menu, core_path, core_resources,
    core_tray, core_webview, core_window, shell, capability_main;
}  // namespace acl

AccessData compiled_access_data() {
  const std::string_view manifests[] = {acl::core,           acl::core_app,  acl::core_event,
                                        acl::core_image,     acl::core_menu, acl::core_path,
                                        acl::core_resources, acl::core_tray, acl::core_webview,
                                        acl::core_window,    acl::shell};
  const std::string_view capabilities[] = {acl::capability_main};
  return resolve_access_data(manifests, capabilities);
}

}  // namespace valdrun::config
