// The host's built-in command families, in registration order.
#pragma once

#include <memory>
#include <vector>

#include "bridge/channels.hpp"
#include "bridge/family.hpp"
#include "bridge/host.hpp"

namespace valdrun::services {

// path, event, window, webview, app, resources, image, menu; the bridge's channel family
// follows them. There is deliberately no tray family. Families that report to the page
// through channels park their values in the bridge's queue.
std::vector<std::unique_ptr<bridge::Family>> builtin_families(bridge::Host& host, bridge::ChannelQueue& channels);

}  // namespace valdrun::services
