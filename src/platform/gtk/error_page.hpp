// The program's own page for a main-frame load that could not reach its server, shown in
// place of the engine's bare error text.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <string>
#include <string_view>

namespace valdrun::platform::gtk {

enum class LoadProblem {
  Offline,
  Unreachable,
  NotSecure,
  // The page's process ended again and again; the address is the start page.
  Stopped,
};

struct FailedLoad {
  LoadProblem problem = LoadProblem::Unreachable;
  std::string reason;  // the technical reason, shown in small print
  std::string address;
};

// Whether the program's page stands in for this failure: a web address whose server could
// not be reached. Cancelled loads, refused navigations, downloads, unknown schemes and the
// custom schemes stay the engine's business.
bool is_connection_failure(std::string_view address, const GError* error);

// What went wrong, as the player sees it.
LoadProblem problem_of(const GError* error, bool network_available);

// The certificate problems in words, for the small print.
std::string tls_reason(GTlsCertificateFlags errors);

// The page, with every outside text escaped. It names the product, says what went wrong,
// offers "Try again" (a reload, which retries the failed address) and counts down to the
// next attempt the host makes by itself (none when `retry_in` is zero). It calls no host
// command, and never offers to go on past a certificate problem.
std::string error_page_html(const FailedLoad& load, std::string_view product, std::chrono::seconds retry_in);

}  // namespace valdrun::platform::gtk
