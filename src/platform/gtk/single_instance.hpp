// One program per profile folder. The first launch takes the lock file "instance.lock" in the
// profile and listens on a unix socket beside it (in the runtime folder when the profile's
// path is too long for a socket address); a later launch on the same profile finds the lock
// taken, asks over the socket for the running window to come to the front, and ends. The
// system drops the lock with the process that held it, so a crash never blocks a launch.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/platform.hpp"

namespace valdrun::platform::gtk {

// How long a later launch keeps asking (the first may still be starting, or ending and about
// to let go of the profile) before it gives up.
inline constexpr std::chrono::seconds kAskRunningFor{20};

// The claim of the first launch, or null when the running one has shown its window. The
// running one's requests are served by the default main context, from when its loop runs.
Result<std::unique_ptr<ProfileClaim>> claim_profile(
    const std::filesystem::path& folder, const std::optional<std::filesystem::path>& runtime_folder);

}  // namespace valdrun::platform::gtk
