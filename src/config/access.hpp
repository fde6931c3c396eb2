// The access authority: permission manifests, the access table derived from the
// capability, and the scope tables. Built from compiled-in data when the context is built
// and never changed afterwards.
#pragma once

#include <boost/json/value_to.hpp>

#include <cstdint>
#include <exception>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <variant>
#include <vector>

#include "common/json.hpp"

namespace valdrun::config {

// Whether a call comes from the application's own page or from elsewhere.
struct CallOrigin {
  enum class Kind { Local, Remote } kind = Kind::Remote;
  std::string url;  // the page URL, kept for Remote
  bool operator==(const CallOrigin&) const = default;
};

// Shell-style wildcards over the whole text, case-sensitive: `*` matches any run of
// characters, `?` one character.
bool glob_match(std::string_view pattern, std::string_view text);

// The pages a Remote grant admits, written as a URL whose host and path may hold
// wildcards: "https://*.example.com/app/*". Scheme and port are exact, a path left out
// admits every path. A page matches only when its origin reads as certainly as it must for
// classification.
class UrlPattern {
 public:
  static std::expected<UrlPattern, std::string> parse(std::string_view source);
  bool matches(std::string_view page_url) const;
  const std::string& source() const { return source_; }
  bool operator==(const UrlPattern& other) const { return source_ == other.source_; }

 private:
  std::string source_;
  std::string scheme_;
  std::string host_;
  std::optional<std::uint16_t> port_;
  std::string path_;
};

struct LocalPages {
  bool operator==(const LocalPages&) const = default;
};
// Which pages a grant is for: the application's own, or remote pages matching a pattern.
using GrantContext = std::variant<LocalPages, UrlPattern>;

struct CommandGrant {
  GrantContext context;
  std::vector<std::string> windows;   // glob patterns
  std::vector<std::string> webviews;  // glob patterns
  std::optional<std::uint64_t> scope_id;
  bool operator==(const CommandGrant&) const = default;
};

// Scope entries handed to a command, converted to the command's own scope type.
template <typename T>
struct Scope {
  std::vector<T> allow;
  std::vector<T> deny;
};
// As stored in the scope tables.
using ScopeLists = Scope<json::value>;

struct PermissionEntry {
  std::optional<std::uint64_t> version;
  std::string identifier;
  std::optional<std::string> description;
  std::vector<std::string> commands_allowed;
  std::vector<std::string> commands_denied;
  std::optional<std::vector<json::value>> scope_allow;
  std::optional<std::vector<json::value>> scope_deny;
  std::optional<std::vector<std::string>> platforms;
};

struct PermissionGroup {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions;  // references, qualified or local to the manifest
};

struct PermissionManifest {
  std::optional<PermissionGroup> default_set;
  std::map<std::string, PermissionEntry, std::less<>> permissions;
  std::map<std::string, PermissionGroup, std::less<>> permission_sets;
  std::optional<json::value> global_scope_schema;
};

using Manifests = std::map<std::string, PermissionManifest, std::less<>>;
// Full invocation name ("plugin:window|title") to its grants.
using AccessTable = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

// The manifest of the application's own commands, if it declares one.
inline constexpr std::string_view kAppManifestKey = "__app-acl__";

struct AccessData {
  Manifests manifests;
  AccessTable access;
  AccessTable denied;
  std::map<std::uint64_t, ScopeLists> command_scopes;
  std::map<std::string, ScopeLists, std::less<>> global_scopes;
};

// Reads permission manifests and capabilities (JSON texts) and resolves every permission
// a capability grants, through permission sets and default sets, into access and denied
// entries. Throws std::invalid_argument on malformed data or a reference that names no
// permission.
AccessData resolve_access_data(std::span<const std::string_view> manifest_texts,
                               std::span<const std::string_view> capability_texts);
// The program's own manifests and capability, compiled in.
AccessData compiled_access_data();

class AccessAuthority {
 public:
  AccessAuthority() = default;
  explicit AccessAuthority(AccessData data) : data_(std::move(data)) {}

  // The grants of the table that match the call, in table order; none when nothing matches.
  std::optional<std::vector<CommandGrant>> resolve_access(std::string_view command, std::string_view window,
                                                          std::string_view webview,
                                                          const CallOrigin& origin) const;
  bool has_app_manifest() const;

  // The scope entries of a call's grants, converted to T (any type Boost.JSON converts
  // to); the conversion of each scope id is done once per type. Fails with the
  // conversion's error.
  template <typename T>
  std::expected<Scope<T>, std::string> command_scope(std::span<const CommandGrant> grants) const;
  // The global scope entries of a manifest ("core:window", "shell"; kAppManifestKey for the
  // application's commands), converted once per manifest and type.
  template <typename T>
  std::expected<Scope<T>, std::string> global_scope(std::string_view manifest_key) const;

  // The tables, for inspection; they never change after construction.
  const Manifests& manifests() const { return data_.manifests; }
  const AccessTable& access_table() const { return data_.access; }
  const AccessTable& denied_table() const { return data_.denied; }

 private:
  using Erased = std::shared_ptr<const void>;
  using Converter = std::expected<Erased, std::string> (*)(const ScopeLists&);

  template <typename T>
  static std::expected<Erased, std::string> convert(const ScopeLists& lists);

  std::expected<std::vector<Erased>, std::string> converted_command_scopes(
      std::span<const CommandGrant> grants, std::type_index type, Converter convert) const;
  std::expected<Erased, std::string> converted_global_scope(std::string_view manifest_key,
                                                            std::type_index type, Converter convert) const;

  AccessData data_;
  // Guards the whole authority; only the scope caches are ever written.
  mutable std::mutex mutex_;
  mutable std::map<std::pair<std::uint64_t, std::type_index>, Erased> command_scope_cache_;
  mutable std::map<std::pair<std::string, std::type_index>, Erased> global_scope_cache_;
};

template <typename T>
std::expected<AccessAuthority::Erased, std::string> AccessAuthority::convert(const ScopeLists& lists) {
  auto scope = std::make_shared<Scope<T>>();
  try {
    for (const auto& v : lists.allow) scope->allow.push_back(boost::json::value_to<T>(v));
    for (const auto& v : lists.deny) scope->deny.push_back(boost::json::value_to<T>(v));
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  return scope;
}

template <typename T>
std::expected<Scope<T>, std::string> AccessAuthority::command_scope(
    std::span<const CommandGrant> grants) const {
  auto parts = converted_command_scopes(grants, typeid(T), &convert<T>);
  if (!parts) return std::unexpected(parts.error());
  Scope<T> out;
  for (const auto& part : *parts) {
    const auto& scope = *static_cast<const Scope<T>*>(part.get());
    out.allow.insert(out.allow.end(), scope.allow.begin(), scope.allow.end());
    out.deny.insert(out.deny.end(), scope.deny.begin(), scope.deny.end());
  }
  return out;
}

template <typename T>
std::expected<Scope<T>, std::string> AccessAuthority::global_scope(std::string_view manifest_key) const {
  auto part = converted_global_scope(manifest_key, typeid(T), &convert<T>);
  if (!part) return std::unexpected(part.error());
  return *static_cast<const Scope<T>*>(part->get());
}

}  // namespace valdrun::config
