// The host's built-in command families: one registry gives their names, how each is made,
// and the order in which calls look for them.
#pragma once

#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "bridge/channels.hpp"
#include "bridge/family.hpp"
#include "bridge/host.hpp"

namespace valdrun::services {

// One row of the registry. Families that report to the page through channels park their
// values in the bridge's queue.
struct FamilyEntry {
  std::string_view name;
  std::unique_ptr<bridge::Family> (*make)(bridge::Host& host, bridge::ChannelQueue& channels);
};

// In registration order; the bridge's channel family follows them. There is deliberately
// no tray family.
std::span<const FamilyEntry> family_registry();

std::vector<std::unique_ptr<bridge::Family>> builtin_families(bridge::Host& host, bridge::ChannelQueue& channels);

}  // namespace valdrun::services
