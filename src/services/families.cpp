#include "services/families.hpp"

#include <string>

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

}  // namespace

std::vector<std::unique_ptr<bridge::Family>> builtin_families(bridge::Host&) {
  std::vector<std::unique_ptr<bridge::Family>> families;
  for (const char* name : {"path", "event", "window", "webview", "app", "resources", "image", "menu"}) {
    families.push_back(std::make_unique<PendingFamily>(name));
  }
  return families;
}

}  // namespace valdrun::services
