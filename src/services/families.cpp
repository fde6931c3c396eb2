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

template <typename F>
constexpr FamilyEntry row() {
  return {F::kName, make<F>};
}

}  // namespace

std::span<const FamilyEntry> family_registry() {
  static constexpr auto kFamilies = std::to_array<FamilyEntry>({
      row<PathFamily>(),
      row<bridge::EventFamily>(),
      row<WindowFamily>(),
      row<WebviewFamily>(),
      row<AppFamily>(),
      row<ResourcesFamily>(),
      row<ImageFamily>(),
      row<MenuFamily>(),
  });
  return kFamilies;
}

std::vector<std::unique_ptr<bridge::Family>> assemble_families(bridge::Host& host, bridge::Bridge& bridge,
                                                               std::span<bridge::Family* const> extensions) {
  auto& dispatcher = bridge.dispatcher();
  // Extensions first: their page scripts precede the families' in every document.
  for (auto* extension : extensions) dispatcher.add_family(*extension);
  std::vector<std::unique_ptr<bridge::Family>> families;
  for (const auto& entry : family_registry()) {
    families.push_back(entry.make(host, bridge.channels()));
    dispatcher.add_family(entry.name, *families.back());
  }
  dispatcher.add_family(bridge.channel_family());
  return families;
}

}  // namespace valdrun::services
