#include "services/families.hpp"

#include <string>

#include "bridge/events.hpp"
#include "services/app.hpp"
#include "services/image.hpp"
#include "services/menu.hpp"
#include "services/path.hpp"
#include "services/resources.hpp"
#include "services/webview.hpp"
#include "services/window.hpp"

namespace valdrun::services {

namespace {

// A family whose commands are not built yet: it takes no call, so dispatch answers
// "Command ... not found" for each.
class PendingFamily final : public bridge::Family {
 public:
  explicit PendingFamily(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }
  bool handle(bridge::Call&) override { return false; }

 private:
  std::string name_;
};

// The families of the services, by name; null for one not built here.
std::unique_ptr<bridge::Family> service_family(std::string_view name, bridge::Host& host,
                                               bridge::ChannelQueue& channels) {
  if (name == "path") return std::make_unique<PathFamily>(host);
  if (name == "event") return std::make_unique<bridge::EventFamily>(host);
  if (name == "window") return std::make_unique<WindowFamily>(host);
  if (name == "webview") return std::make_unique<WebviewFamily>(host);
  if (name == "app") return std::make_unique<AppFamily>(host);
  if (name == "resources") return std::make_unique<ResourcesFamily>(host);
  if (name == "image") return std::make_unique<ImageFamily>(host);
  if (name == "menu") return std::make_unique<MenuFamily>(host, channels);
  return nullptr;
}

}  // namespace

std::vector<std::unique_ptr<bridge::Family>> builtin_families(bridge::Host& host, bridge::ChannelQueue& channels) {
  std::vector<std::unique_ptr<bridge::Family>> families;
  for (const char* name : {"path", "event", "window", "webview", "app", "resources", "image", "menu"}) {
    auto family = service_family(name, host, channels);
    families.push_back(family ? std::move(family) : std::make_unique<PendingFamily>(name));
  }
  return families;
}

}  // namespace valdrun::services
