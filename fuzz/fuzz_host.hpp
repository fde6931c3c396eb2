// The whole program over the headless backend for one fuzz input. Each input gets a fresh
// host, so that nothing one input leaves behind (listeners, resources, parked values)
// changes what the next one does, and a crash replays from its input alone. The host runs
// on the fuzzer's thread and shares the context, built once, with the hosts before it.
#pragma once

#include <string_view>
#include <utility>

#include "support/inline_host.hpp"

namespace valdrun::fuzz {

using FuzzHost = testing::InlineHost;

// Input is split at its first line break: the line, and everything after it.
std::pair<std::string_view, std::string_view> first_line(std::string_view input);

}  // namespace valdrun::fuzz
