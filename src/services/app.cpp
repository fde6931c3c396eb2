#include "services/app.hpp"

namespace valdrun::services {

bool AppFamily::handle(bridge::Call& call) {
  const auto& context = host_.context();
  if (call.command == "name") {
    call.responder.ok(json::value(context.identity.product_name));
  } else if (call.command == "version") {
    call.responder.ok(json::value(config::to_string(context.package.version)));
  } else if (call.command == "host_version") {
    call.responder.ok(json::value(kHostVersion));
  } else {
    return false;
  }
  return true;
}

}  // namespace valdrun::services
