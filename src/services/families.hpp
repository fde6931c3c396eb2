// The host's built-in command families: one registry gives their names, how each is made,
// and the order in which calls look for them; one function assembles them with the bridge.
#pragma once

#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "bridge/bridge.hpp"
#include "bridge/channels.hpp"
#include "bridge/family.hpp"
#include "bridge/host.hpp"

namespace valdrun::services {

// One row of the registry: the name calls reach the family by (the family's kName), and how
// it is made. Families that report to the page through channels park their values in the
// bridge's queue.
struct FamilyEntry {
  std::string_view name;
  std::unique_ptr<bridge::Family> (*make)(bridge::Host& host, bridge::ChannelQueue& channels);
};

// In registration order; the bridge's channel family follows them. There is deliberately
// no tray family.
std::span<const FamilyEntry> family_registry();

// Makes the built-in families and registers every family with the bridge, in the order calls
// look for them and documents get their page scripts: the extensions given, the registry's
// rows, the bridge's channel family. The program and the tests' service bridge both
// assemble theirs here.
std::vector<std::unique_ptr<bridge::Family>> assemble_families(bridge::Host& host, bridge::Bridge& bridge,
                                                               std::span<bridge::Family* const> extensions);

}  // namespace valdrun::services
