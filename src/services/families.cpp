/*
 * Builds the command families from one constant table of names and factory functions. Each row's
 * factory has the same signature, so builtin_families can walk the table without knowing the
 * concrete types. A new family needs a row here, and a factory of its own if its constructor takes
 * more than the host.
 */
#include "services/families.hpp"

#include <array>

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

// Fits families that need only the host; the queue is accepted and ignored to match
// FamilyEntry::make.
template <typename F>
std::unique_ptr<bridge::Family> make(bridge::Host& host, bridge::ChannelQueue&) {
  return std::make_unique<F>(host);
}

template <>
std::unique_ptr<bridge::Family> make<MenuFamily>(bridge::Host& host, bridge::ChannelQueue& channels) {
  return std::make_unique<MenuFamily>(host, channels);
}

}  // namespace

std::span<const FamilyEntry> family_registry() {
  static constexpr auto kFamilies = std::to_array<FamilyEntry>({
      {"path", make<PathFamily>},
      {"event", make<bridge::EventFamily>},
      {"window", make<WindowFamily>},
      {"webview", make<WebviewFamily>},
      {"app", make<AppFamily>},
      {"resources", make<ResourcesFamily>},
      {"image", make<ImageFamily>},
      {"menu", make<MenuFamily>},
  });
  return kFamilies;
}

// Keeps the order of the registry, which is the order in which calls look for a family.
std::vector<std::unique_ptr<bridge::Family>> builtin_families(bridge::Host& host, bridge::ChannelQueue& channels) {
  std::vector<std::unique_ptr<bridge::Family>> families;
  for (const auto& entry : family_registry()) families.push_back(entry.make(host, channels));
  return families;
}

}  // namespace valdrun::services
