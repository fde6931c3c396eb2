// Decides whether a calling page is the application's own (Local) or foreign (Remote).
#pragma once

#include <string>
#include <string_view>

#include "config/access.hpp"
#include "config/context.hpp"

namespace valdrun::bridge {

// app_origin is the application scheme's origin as the page reaches it. A page URL whose
// origin cannot be read for certain is Remote.
config::CallOrigin classify_origin(std::string_view page_url, const config::Context& context,
                                   std::string_view app_origin);

// The serialized origin of the calling document ("https://host:port"; "scheme://host" for a
// page on a scheme of the application's own), or empty when its URL gives none that could be
// compared (opaque without a host, or not read for certain).
std::string document_origin(std::string_view page_url);

}  // namespace valdrun::bridge
