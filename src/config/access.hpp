// The access authority: permission manifests, the access table derived from the
// capability, and the scope tables. Built from compiled-in data when the context is built
// and never changed afterwards.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace valdrun::config {

// Whether a call comes from the application's own page or from elsewhere.
struct CallOrigin {
  enum class Kind { Local, Remote } kind = Kind::Remote;
  std::string url;  // the page URL, kept for Remote
  bool operator==(const CallOrigin&) const = default;
};

struct CommandGrant {
  bool local = true;                  // context: Local, or Remote with url_pattern
  std::string url_pattern;
  std::vector<std::string> windows;   // glob patterns
  std::vector<std::string> webviews;  // glob patterns
  std::optional<std::uint64_t> scope_id;
};

class AccessAuthority {
 public:
  AccessAuthority();

  // The grants of the table that match the call, in table order; none when nothing matches.
  std::optional<std::vector<CommandGrant>> resolve_access(std::string_view command,
                                                          std::string_view window,
                                                          std::string_view webview,
                                                          const CallOrigin& origin) const;
  bool has_app_manifest() const;
};

}  // namespace valdrun::config
