#include "bridge/bridge.hpp"

namespace valdrun::bridge {

Bridge::Bridge(Host& host, InvokeKey key, AppCommandHandler app_handler)
    : host_(host), key_(std::move(key)), dispatcher_(host, key_, std::move(app_handler)) {}

std::vector<std::string> Bridge::document_scripts(std::string_view, std::string_view) const {
  std::vector<std::string> scripts;
  for (Family* family : dispatcher_.families()) {
    if (auto script = family->init_script(); !script.empty()) {
      scripts.push_back("(function () {\n" + script + "\n})();");
    }
  }
  return scripts;
}

platform::SchemeHandler Bridge::scheme_handler(std::string) {
  return [](platform::SchemeRequest, platform::SchemeResponder respond) {
    respond(platform::SchemeResponse{.status = 500, .headers = {}, .body = to_bytes("not ready")});
  };
}

platform::MessageHandler Bridge::message_handler(std::string) {
  return [](std::string, std::string) {};
}

}  // namespace valdrun::bridge
