/*
 * Turns JSON permission manifests and capabilities into per-command tables of grants and denials,
 * then answers whether a call from a given page, window and webview may run a command. Manifests
 * are read first; each capability is then expanded through its permission references into command
 * names, and each name is stored once per page context. At call time the denied table is consulted
 * before the granted one, with remote pages tested against URL patterns and labels against globs.
 * Scope entries are converted on first request and kept in caches, which share one mutex with the
 * lookups. Malformed data throws while the tables are being built, whereas lookups report failure
 * through their return values.
 */
#include "config/access.hpp"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "common/ascii.hpp"
#include "common/url.hpp"

namespace valdrun::config {

namespace {

// --- Reading the JSON data ----------------------------------------------------------------

[[noreturn]] void fail(std::string_view where, std::string_view what) {
  throw std::invalid_argument(std::string(where) + ": " + std::string(what));
}

// Null when the key is absent. The pointer refers into `o`, so it must not outlive that object. A
// key present with a JSON null still yields a value, which the type checks of the callers then
// reject.
const json::value* field(const json::object& o, std::string_view key) {
  return o.if_contains(key);
}

// Mandatory field: absence and a wrong type fail with the same message.
std::string string_field(const json::object& o, std::string_view key, std::string_view where) {
  const json::value* v = field(o, key);
  if (!v || !v->is_string()) fail(where, "`" + std::string(key) + "` must be a string");
  return std::string(v->get_string());
}

// Optional field: an absent key gives an empty list, but a value that is not an array, or one
// non-string item, fails the whole text.
std::vector<std::string> strings_field(const json::object& o, std::string_view key, std::string_view where) {
  std::vector<std::string> out;
  const json::value* v = field(o, key);
  if (!v) return out;
  if (!v->is_array()) fail(where, "`" + std::string(key) + "` must be a list of strings");
  for (const json::value& item : v->get_array()) {
    if (!item.is_string()) fail(where, "`" + std::string(key) + "` must be a list of strings");
    out.emplace_back(item.get_string());
  }
  return out;
}

json::object parse_object(std::string_view text, std::string_view what) {
  auto parsed = json::parse(text);
  if (!parsed) fail(what, parsed.error());
  if (!parsed->is_object()) fail(what, "not a JSON object");
  return std::move(parsed->get_object());
}

// `identifier` comes from the caller because a default group has no such field of its own. A
// description is required, while a missing `permissions` list makes a group that grants nothing.
PermissionGroup read_group(const json::object& o, std::string identifier, std::string_view where) {
  return {.identifier = std::move(identifier),
          .description = string_field(o, "description", where),
          .permissions = strings_field(o, "permissions", where)};
}

// Every command has an allow and a deny permission, named after it with hyphens.
void add_command_permissions(PermissionManifest& manifest, const std::string& command) {
  // Only the permission's name gets hyphens; the command keeps its spelling in the lists, since
  // that is what calls are looked up by. `set_title` yields `allow-set-title` and
  // `deny-set-title`, both listing `set_title`.
  std::string id = command;
  std::ranges::replace(id, '_', '-');
  PermissionEntry& allow = manifest.permissions["allow-" + id];
  allow.identifier = "allow-" + id;
  allow.description = "Enables the " + command + " command without any pre-configured scope.";
  allow.commands_allowed = {command};
  PermissionEntry& deny = manifest.permissions["deny-" + id];
  deny.identifier = "deny-" + id;
  deny.description = "Denies the " + command + " command without any pre-configured scope.";
  deny.commands_denied = {command};
}

std::pair<std::string, PermissionManifest> read_manifest(std::string_view text) {
  json::object o = parse_object(text, "permission manifest");
  std::string key = string_field(o, "key", "permission manifest");
  // Built as soon as the key is known, so every later error names the manifest it came from.
  std::string where = "permission manifest `" + key + "`";

  PermissionManifest manifest;
  for (const std::string& command : strings_field(o, "commands", where)) {
    add_command_permissions(manifest, command);
  }
  if (const json::value* d = field(o, "default")) {
    if (!d->is_object()) fail(where, "`default` must be an object");
    manifest.default_set = read_group(d->get_object(), "default", where);
  }
  if (const json::value* sets = field(o, "sets")) {
    if (!sets->is_array()) fail(where, "`sets` must be a list");
    for (const json::value& s : sets->get_array()) {
      if (!s.is_object()) fail(where, "a permission set must be an object");
      std::string id = string_field(s.get_object(), "identifier", where);
      // The identifier is used both as map key and inside the group, hence passed as a copy. A set
      // repeating an earlier identifier replaces it.
      manifest.permission_sets[id] = read_group(s.get_object(), id, where);
    }
  }
  if (const json::value* schema = field(o, "globalScopeSchema")) manifest.global_scope_schema = *schema;
  return {std::move(key), std::move(manifest)};
}

// --- Resolving a capability ------------------------------------------------------------------

// "plugin:<family>|<command>" for a family's manifest; the bare name for the application's.
std::string invocation_name(std::string_view manifest_key, std::string_view command) {
  // Application commands carry no prefix. For others a leading `core:` is dropped: `core:window`
  // with `title` becomes `plugin:window|title`, and `shell` with `open` becomes
  // `plugin:shell|open`.
  if (manifest_key == kAppManifestKey) return std::string(command);
  std::string_view family = manifest_key;
  if (family.starts_with("core:")) family.remove_prefix(5);
  return "plugin:" + std::string(family) + "|" + std::string(command);
}

// Expands the references of one capability depth first, collecting command names in `allowed` and
// `denied`. A failure throws and leaves `visiting_` partly filled, so an instance is not meant to
// be used again after one.
class Resolver {
 public:
  explicit Resolver(const Manifests& manifests) : manifests_(manifests) {}

  // Adds the commands a reference allows and denies. Unqualified references belong to
  // the manifest that names them; a capability's belong to the application's manifest.
  void resolve(std::string_view reference, std::string_view in_manifest) {
    // Splits at the last colon because manifest keys may contain one: `core:window:allow-title`
    // gives key `core:window` and identifier `allow-title`.
    auto colon = reference.rfind(':');
    std::string_view key = colon == std::string_view::npos ? in_manifest : reference.substr(0, colon);
    std::string_view identifier = colon == std::string_view::npos ? reference : reference.substr(colon + 1);
    std::string full = std::string(key) + ":" + std::string(identifier);

    auto manifest = manifests_.find(key);
    if (manifest == manifests_.end()) fail("permission `" + full + "`", "no such manifest");
    const PermissionManifest& m = manifest->second;

    const PermissionGroup* group = nullptr;
    // Groups are looked up before single permissions, and the manifest's default group before a
    // set that happens to be called `default`. Without a default group, the name is searched for
    // like any other.
    if (identifier == "default" && m.default_set) {
      group = &*m.default_set;
    } else if (auto set = m.permission_sets.find(identifier); set != m.permission_sets.end()) {
      group = &set->second;
    }
    if (group) {
      // Holds the groups on the current path only, under their qualified names. If set `a` lists
      // `b` and `b` lists `a`, the second insert of `a` fails here instead of recursing without
      // end. Erasing after the loop lets two sets share a third without being taken for a cycle.
      if (!visiting_.insert(full).second) fail("permission `" + full + "`", "permission sets form a cycle");
      // Passing `key` on makes unqualified members resolve in the manifest that owns the group,
      // not in the one where the expansion began.
      for (const std::string& member : group->permissions) resolve(member, key);
      visiting_.erase(full);
      return;
    }

    auto entry = m.permissions.find(identifier);
    if (entry == m.permissions.end()) fail("permission `" + full + "`", "no such permission");
    for (const std::string& c : entry->second.commands_allowed) add(allowed, invocation_name(key, c));
    for (const std::string& c : entry->second.commands_denied) add(denied, invocation_name(key, c));
  }

  // Names in the order first granted, each once.
  std::vector<std::string> allowed;
  std::vector<std::string> denied;

 private:
  static void add(std::vector<std::string>& names, std::string name) {
    // A linear search keeps first-seen order, and a command reached through several sets is still
    // stored once.
    if (std::ranges::find(names, name) == names.end()) names.push_back(std::move(name));
  }

  // Borrowed, so the manifests must outlive the resolver and stay unchanged while it runs;
  // `add_capability` writes only to the two tables meanwhile.
  const Manifests& manifests_;
  std::set<std::string, std::less<>> visiting_;
};

void add_capability(AccessData& data, std::string_view text) {
  json::object o = parse_object(text, "capability");
  std::string where = "capability `" + string_field(o, "identifier", "capability") + "`";

  // One entry per kind of page the capability covers. Local pages are included unless `local` is
  // explicitly false. With `local` false and no remote URLs the list is empty and nothing is
  // granted, though the references are still resolved and can still fail.
  std::vector<GrantContext> contexts;
  const json::value* local = field(o, "local");
  if (local && !local->is_bool()) fail(where, "`local` must be true or false");
  if (!local || local->get_bool()) contexts.emplace_back(LocalPages{});
  if (const json::value* remote = field(o, "remote")) {
    if (!remote->is_object()) fail(where, "`remote` must be an object");
    for (const std::string& source : strings_field(remote->get_object(), "urls", where)) {
      auto pattern = UrlPattern::parse(source);
      if (!pattern) fail(where, pattern.error());
      contexts.emplace_back(std::move(*pattern));
    }
  }

  // The part shared by all grants of this capability; only the context differs between the copies.
  CommandGrant shape;
  shape.windows = strings_field(o, "windows", where);
  shape.webviews = strings_field(o, "webviews", where);
  Resolver resolver(data.manifests);
  for (const std::string& reference : strings_field(o, "permissions", where)) {
    resolver.resolve(reference, kAppManifestKey);
  }
  // Stores one grant per name and context: two commands with local pages and two remote URLs make
  // six. Grants are appended, so several capabilities can contribute to the same command.
  auto grant_all = [&](AccessTable& table, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
      for (const GrantContext& context : contexts) {
        CommandGrant grant = shape;
        grant.context = context;
        table[name].push_back(std::move(grant));
      }
    }
  };
  grant_all(data.access, resolver.allowed);
  grant_all(data.denied, resolver.denied);
}

// --- Matching ----------------------------------------------------------------------------

bool context_matches(const GrantContext& context, const CallOrigin& origin) {
  // A local grant never admits a remote call, nor a remote pattern a local one. The variant has
  // two alternatives, so past this line it must hold a `UrlPattern`.
  if (std::holds_alternative<LocalPages>(context)) return origin.kind == CallOrigin::Kind::Local;
  return origin.kind == CallOrigin::Kind::Remote && std::get<UrlPattern>(context).matches(origin.url);
}

// An empty pattern list matches no label.
bool any_glob_matches(const std::vector<std::string>& patterns, std::string_view label) {
  return std::ranges::any_of(patterns, [&](const std::string& p) { return glob_match(p, label); });
}

// UTF-8 continuation bytes have the form 10xxxxxx; skipping them lets the matcher step by
// characters.
bool is_continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text) {
  // Greedy matching that backtracks only to the latest `*`. For `a*bc` on `abbc`, the star first
  // takes nothing, `b` matches, then `c` meets the second `b`; the star takes one `b` and `bc`
  // matches the rest. Earlier stars need no retry, as they already took the shortest run that
  // worked. No recursion is needed, and time is bounded by the product of both lengths.
  std::size_t p = 0, t = 0;
  // Where the last `*` was and how much of the text it has taken so far.
  std::size_t star = std::string_view::npos, star_text = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      // Tested before the literal comparison, so a `*` in the pattern is a wildcard even where the
      // text has a `*` too.
      star = p++;
      star_text = t;
    } else if (p < pattern.size() && pattern[p] == '?') {
      ++p;
      ++t;
      while (t < text.size() && is_continuation(text[t])) ++t;  // one character, not one byte
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // Mismatch: let the star take one more whole character and retry the pattern just after it.
      // Stopping inside a multi-byte character would let `?` count its remaining bytes as a
      // character.
      p = star + 1;
      t = ++star_text;
      while (t < text.size() && is_continuation(text[t])) ++t;
      star_text = t;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // With the text used up, only trailing stars may remain. An empty pattern therefore matches just
  // the empty text.
  return p == pattern.size();
}

std::expected<UrlPattern, std::string> UrlPattern::parse(std::string_view source) {
  auto error = [&] { return std::unexpected("invalid URL pattern `" + std::string(source) + "`"); };
  auto separator = source.find("://");
  // Requires a non-empty scheme before `://`.
  if (separator == std::string_view::npos || separator == 0) return error();
  UrlPattern out;
  out.source_ = std::string(source);
  out.scheme_ = std::string(source.substr(0, separator));
  out.scheme_ = ascii::lower(out.scheme_);
  std::string_view rest = source.substr(separator + 3);
  auto slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  out.path_ = slash == std::string_view::npos ? "*" : std::string(rest.substr(slash));
  auto colon = authority.find(':');
  std::string_view host = authority.substr(0, colon);
  // Refuses userinfo, bracketed IPv6 addresses, percent signs and backslashes. `*` and `?` pass as
  // wildcards.
  if (host.empty() || host.find_first_of("@[]%\\") != std::string_view::npos) return error();
  // Lower case, because glob matching is case-sensitive and page hosts arrive in lower case.
  out.host_ = ascii::lower(host);
  if (colon != std::string_view::npos) {
    // Written as a URL so the port is read the way a page's is, default ports elided.
    auto probe = url::read_origin(out.scheme_ + "://x" + std::string(authority.substr(colon)));
    if (!probe) return error();
    out.port_ = probe->port;
  }
  return out;
}

bool UrlPattern::matches(std::string_view page_url) const {
  // The strict reader decides first, so a page whose origin is uncertain matches no pattern, not
  // even `*`. A pattern without a port admits only pages on the scheme's default port.
  auto origin = url::read_origin(page_url);
  if (!origin || origin->scheme != scheme_ || origin->port != port_ || !glob_match(host_, origin->host)) {
    return false;
  }
  auto page = url::parse(page_url);
  if (!page) return false;
  return glob_match(path_, page->path.empty() ? "/" : page->path);
}

AccessData resolve_access_data(std::span<const std::string_view> manifest_texts,
                               std::span<const std::string_view> capability_texts) {
  AccessData data;
  // All manifests are loaded before any capability, since a capability may refer to each of them
  // whatever their order. Errors throw out of here, discarding the partly filled tables.
  for (std::string_view text : manifest_texts) {
    auto [key, manifest] = read_manifest(text);
    if (!data.manifests.emplace(key, std::move(manifest)).second) {
      fail("permission manifest `" + key + "`", "declared twice");
    }
  }
  for (std::string_view text : capability_texts) add_capability(data, text);
  return data;
}

std::optional<std::vector<CommandGrant>> AccessAuthority::resolve_access(std::string_view command,
                                                                         std::string_view window,
                                                                         std::string_view webview,
                                                                         const CallOrigin& origin) const {
  std::lock_guard lock(mutex_);
  // A denial overrides every grant. Only the page context is compared, so it holds for all windows
  // and webviews, whatever labels the capability listed.
  if (auto denied = data_.denied.find(command); denied != data_.denied.end()) {
    if (std::ranges::any_of(denied->second,
                            [&](const CommandGrant& g) { return context_matches(g.context, origin); })) {
      return std::nullopt;
    }
  }
  auto entry = data_.access.find(command);
  if (entry == data_.access.end()) return std::nullopt;
  std::vector<CommandGrant> matching;
  for (const CommandGrant& grant : entry->second) {
    if (!context_matches(grant.context, origin)) continue;
    // Either label is enough: a grant for window `main` covers each webview in it, even if its
    // `webviews` list is empty. A grant with both lists empty matches nothing.
    if (any_glob_matches(grant.webviews, webview) || any_glob_matches(grant.windows, window)) {
      matching.push_back(grant);
    }
  }
  // Returns nullopt rather than an empty vector, so a present result holds at least one grant.
  if (matching.empty()) return std::nullopt;
  return matching;
}

bool AccessAuthority::has_app_manifest() const {
  std::lock_guard lock(mutex_);
  return data_.manifests.contains(kAppManifestKey);
}

// Gives one converted part per grant that has a scope id, in grant order; grants sharing an id
// share the object. `type` must be the type `convert` was instantiated for, because the callers
// cast the erased pointers back to it.
std::expected<std::vector<AccessAuthority::Erased>, std::string> AccessAuthority::converted_command_scopes(
    std::span<const CommandGrant> grants, std::type_index type, Converter convert) const {
  std::vector<Erased> parts;
  auto has_scope = [](const CommandGrant& g) { return g.scope_id.has_value(); };
  // Calls without scopes finish here without taking the lock.
  if (std::ranges::none_of(grants, has_scope)) return parts;
  static const ScopeLists kNone;
  std::lock_guard lock(mutex_);
  for (const CommandGrant& grant : grants) {
    if (!grant.scope_id) continue;
    auto key = std::pair{*grant.scope_id, type};
    auto cached = command_scope_cache_.find(key);
    if (cached == command_scope_cache_.end()) {
      auto stored = data_.command_scopes.find(*grant.scope_id);
      // An id with no stored lists converts as empty ones. The converter runs with the
      // non-recursive mutex held, so a type's conversion must not call back into this authority.
      // Failures are not cached and are tried again on the next call.
      auto converted = convert(stored == data_.command_scopes.end() ? kNone : stored->second);
      if (!converted) return std::unexpected(converted.error());
      cached = command_scope_cache_.emplace(key, std::move(*converted)).first;
    }
    parts.push_back(cached->second);
  }
  return parts;
}

std::expected<AccessAuthority::Erased, std::string> AccessAuthority::converted_global_scope(
    std::string_view manifest_key, std::type_index type, Converter convert) const {
  static const ScopeLists kNone;
  std::lock_guard lock(mutex_);
  // This cache's map has no transparent comparator, so the lookup needs an owned string; the same
  // key is moved into the cache after a successful conversion.
  auto key = std::pair{std::string(manifest_key), type};
  if (auto cached = global_scope_cache_.find(key); cached != global_scope_cache_.end()) return cached->second;
  auto stored = data_.global_scopes.find(manifest_key);
  // A manifest without global scope entries yields an empty scope, not an error, and that result
  // is cached too.
  auto converted = convert(stored == data_.global_scopes.end() ? kNone : stored->second);
  if (!converted) return std::unexpected(converted.error());
  global_scope_cache_.emplace(std::move(key), *converted);
  return *converted;
}

}  // namespace valdrun::config
