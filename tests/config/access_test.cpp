/*
 * Checks who may call which command. The first half loads the compiled access data once and
 * compares it with a list written out by hand, then asks for access with labels, names and origins
 * that must be accepted or refused. The second half feeds small manifests and capabilities through
 * the same resolution, to test permission sets, denials, patterns and bad data apart from the real
 * tables. The last test covers how scope entries are converted to a caller's type and kept for
 * later calls.
 */
#include "config/access.hpp"

#include <gtest/gtest.h>

#include <boost/json/value_to.hpp>

#include <set>

#include "config/context.hpp"

namespace valdrun::config {
namespace {

// Local calls need no URL, so the second member stays empty.
const CallOrigin kLocal{CallOrigin::Kind::Local, {}};
// A remote origin that no compiled grant covers, since those are for local pages only.
const CallOrigin kRemote{CallOrigin::Kind::Remote, "https://elsewhere.example/"};

// The commands the program's capability grants, family by family.
// clang-format off
const std::pair<const char*, std::vector<std::string>> kGranted[] = {
    {"app", {"name", "host_version", "version"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
              "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
              "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
              "set_checked", "set_enabled", "set_icon", "set_text", "text"}},
    {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
              "resolve_directory"}},
    {"resources", {"close"}},
    {"shell", {"open"}},
    {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
              "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window", {"available_monitors", "current_monitor", "cursor_position", "get_all_windows",
                "inner_position", "inner_size", "internal_toggle_maximize", "is_closable", "is_decorated",
                "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
                "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point",
                "outer_position", "outer_size", "primary_monitor", "scale_factor", "theme", "title"}},
};
// clang-format on

class CompiledAccess : public ::testing::Test {
 protected:
  // Building the authority resolves the whole data set, so it is done once for the suite. The
  // tests share it through a const reference, and it exists only between set-up and tear-down.
  static void SetUpTestSuite() { authority_ = new AccessAuthority(compiled_access_data()); }
  static void TearDownTestSuite() { delete authority_; }
  static const AccessAuthority& authority() { return *authority_; }

 private:
  static inline AccessAuthority* authority_ = nullptr;
};

TEST_F(CompiledAccess, TheTableIsTheCapabilityResolved) {
  std::set<std::string> expected;
  for (const auto& [family, commands] : kGranted) {
    for (const auto& command : commands) expected.insert("plugin:" + std::string(family) + "|" + command);
  }
  // A set drops duplicates, so the count also proves that no command is listed twice: the ten
  // families hold 3 + 4 + 5 + 22 + 8 + 1 + 1 + 11 + 4 + 25 = 84.
  ASSERT_EQ(expected.size(), 84u);

  std::set<std::string> actual;
  for (const auto& [name, grants] : authority().access_table()) {
    actual.insert(name);
    // Stops the test before grants[0] is read from an empty list, and shows that no command is
    // granted twice.
    ASSERT_EQ(grants.size(), 1u) << name;
    const CommandGrant& grant = grants[0];
    EXPECT_TRUE(std::holds_alternative<LocalPages>(grant.context)) << name;
    EXPECT_EQ(grant.windows, std::vector<std::string>{"main"}) << name;
    EXPECT_TRUE(grant.webviews.empty()) << name;
    EXPECT_FALSE(grant.scope_id) << name;
  }
  // Comparing whole sets catches both a missing grant and an extra one, so widening the capability
  // fails here until the list above is changed as well.
  EXPECT_EQ(actual, expected);
  EXPECT_TRUE(authority().denied_table().empty());
}

TEST_F(CompiledAccess, ManifestsFollowTheNamingRule) {
  const std::pair<const char*, std::size_t> command_counts[] = {
      {"core", 0},          {"core:app", 7},     {"core:event", 4},     {"core:image", 5},
      {"core:menu", 22},    {"core:path", 8},    {"core:resources", 1}, {"core:tray", 11},
      {"core:webview", 16}, {"core:window", 69}, {"shell", 5}};
  const Manifests& manifests = authority().manifests();
  // Together with the lookup of each key below, equal sizes mean there is no manifest beyond those
  // listed.
  ASSERT_EQ(manifests.size(), std::size(command_counts));
  for (const auto& [key, count] : command_counts) {
    ASSERT_TRUE(manifests.contains(key)) << key;
    const PermissionManifest& m = manifests.find(key)->second;
    // Each command brings one allow and one deny permission, so the 69 window commands give 138
    // entries, and "core", which has no commands, gives none.
    EXPECT_EQ(m.permissions.size(), 2 * count) << key;
    EXPECT_TRUE(m.permission_sets.empty()) << key;
    ASSERT_TRUE(m.default_set) << key;
    EXPECT_EQ(m.default_set->identifier, "default");
    if (std::string_view(key).starts_with("core:")) {
      EXPECT_EQ(m.default_set->description, "Default permissions for the plugin.") << key;
    }
    // The comparison works both ways: shell must have a schema and the others must not.
    EXPECT_EQ(m.global_scope_schema.has_value(), std::string_view(key) == "shell") << key;
  }

  const auto& window = manifests.find("core:window")->second.permissions;
  // Identifiers turn the command's underscores into hyphens, while the command lists keep the
  // original name: set_icon is allowed by allow-set-icon.
  const PermissionEntry& allow = window.at("allow-set-icon");
  EXPECT_EQ(allow.identifier, "allow-set-icon");
  EXPECT_EQ(allow.description, "Enables the set_icon command without any pre-configured scope.");
  EXPECT_EQ(allow.commands_allowed, std::vector<std::string>{"set_icon"});
  EXPECT_TRUE(allow.commands_denied.empty());
  const PermissionEntry& deny = window.at("deny-set-icon");
  EXPECT_EQ(deny.description, "Denies the set_icon command without any pre-configured scope.");
  EXPECT_EQ(deny.commands_denied, std::vector<std::string>{"set_icon"});
  EXPECT_FALSE(deny.version || deny.scope_allow || deny.scope_deny || deny.platforms);

  // The "core" manifest only bundles the default sets of its member plugins, so its entries need
  // the full prefixed name.
  const PermissionGroup& core = *manifests.find("core")->second.default_set;
  EXPECT_TRUE(
      core.description.starts_with("Default core plugins set which includes:\n- `core:path:default`\n"));
  EXPECT_EQ(core.permissions,
            (std::vector<std::string>{"core:path:default", "core:event:default", "core:window:default",
                                      "core:webview:default", "core:app:default", "core:image:default",
                                      "core:resources:default", "core:menu:default", "core:tray:default"}));
  // A permission named without a prefix belongs to the manifest it appears in.
  EXPECT_EQ(manifests.find("shell")->second.default_set->permissions, std::vector<std::string>{"allow-open"});
  EXPECT_EQ(manifests.find("shell")->second.global_scope_schema->as_object().at("title").as_string(),
            "ShellScopeEntry");
  EXPECT_FALSE(authority().has_app_manifest());
}

TEST_F(CompiledAccess, GrantsTheStartPageInTheMainWindowOnly) {
  // The web view's label does not matter here: the grants carry no web-view patterns, and the
  // window label matches on its own.
  auto granted = authority().resolve_access("plugin:window|title", "main", "any web view", kLocal);
  ASSERT_TRUE(granted);
  EXPECT_EQ(granted->size(), 1u);
  EXPECT_TRUE(authority().resolve_access("plugin:shell|open", "main", "main", kLocal));

  // The origin is held by reference, which is fine because the table below uses only the two
  // constants with static lifetime.
  struct Refused {
    const char* command;
    const char* window;
    const CallOrigin& origin;
  };
  const Refused refused[] = {
      {"plugin:window|title", "main", kRemote},
      {"plugin:window|title", "Main", kLocal},
      {"plugin:window|title", "main2", kLocal},
      {"plugin:window|title", "", kLocal},
      {"plugin:window|Title", "main", kLocal},
      {"plugin:Window|title", "main", kLocal},
      {"Plugin:window|title", "main", kLocal},
      {"plugin:window|title ", "main", kLocal},
      {"plugin:window|title|x", "main", kLocal},
      {"plugin:window|set_title", "main", kLocal},
      {"plugin:app|app_hide", "main", kLocal},
      {"plugin:shell|execute", "main", kLocal},
      {"plugin:shell", "main", kLocal},
      {"plugin:event", "main", kLocal},
      {"window|title", "main", kLocal},
      {"greet", "main", kLocal},
      {"", "main", kLocal},
  };
  // Names and labels are compared exactly, so a change of case, a trailing space, a second bar or
  // a missing part refuses the call. A command that a plugin has but the capability does not grant
  // is refused in the same way as an unknown one.
  for (const auto& r : refused) {
    EXPECT_FALSE(authority().resolve_access(r.command, r.window, "main", r.origin))
        << r.command << " from window " << r.window;
  }
}

TEST_F(CompiledAccess, EveryScopeIsEmpty) {
  auto granted = authority().resolve_access("plugin:path|join", "main", "main", kLocal);
  ASSERT_TRUE(granted);
  auto command = authority().command_scope<json::value>(*granted);
  // Having no scope is a success with two empty lists, not an error, so a command has to decide
  // itself what an empty scope means.
  ASSERT_TRUE(command);
  EXPECT_TRUE(command->allow.empty() && command->deny.empty());
  // The application's key has no manifest in this data, and asking for its scope still succeeds.
  for (std::string_view key : {std::string_view("core:path"), std::string_view("shell"), kAppManifestKey}) {
    auto global = authority().global_scope<std::string>(key);
    ASSERT_TRUE(global) << key;
    EXPECT_TRUE(global->allow.empty() && global->deny.empty()) << key;
  }
}

TEST(AccessContext, BuildsTheCompiledAuthority) {
  Context ctx = build_context();
  // The pointer is checked first because the next line reads through it.
  ASSERT_NE(ctx.access, nullptr);
  EXPECT_EQ(ctx.access->access_table().size(), 84u);
}

// --- The resolution and matching rules on data of a test's own ----------------------------

constexpr std::string_view kToolsManifest = R"({
  "key": "core:tools",
  "commands": ["run_task", "peek", "poke"],
  "default": {"description": "d", "permissions": ["allow-peek", "core:tools:inner"]},
  "sets": [{"identifier": "inner", "description": "i", "permissions": ["allow-run-task", "deny-poke"]}]
})";

// Resolves one capability against one manifest. The views are put into local arrays because the
// resolver takes a list of each, and the arrays outlive the call.
AccessData resolve(std::string_view capability, std::string_view manifest = kToolsManifest) {
  const std::string_view manifests[] = {manifest};
  const std::string_view capabilities[] = {capability};
  return resolve_access_data(manifests, capabilities);
}

TEST(AccessResolution, FollowsSetsAndKeepsDenials) {
  // The default set names allow-peek and the inner set, and inner adds allow-run-task and
  // deny-poke, so resolving it has to follow two levels.
  AccessData data =
      resolve(R"({"identifier": "c", "windows": ["main"], "permissions": ["core:tools:default"]})");
  std::vector<std::string> names;
  for (const auto& [name, grants] : data.access) names.push_back(name);
  // The "core:" prefix is left out of the command name, so core:tools and peek give
  // "plugin:tools|peek". Poke is missing here because it was only denied.
  EXPECT_EQ(names, (std::vector<std::string>{"plugin:tools|peek", "plugin:tools|run_task"}));
  ASSERT_EQ(data.denied.size(), 1u);
  EXPECT_TRUE(data.denied.contains("plugin:tools|poke"));
  EXPECT_EQ(data.manifests.at("core:tools").permissions.at("allow-run-task").commands_allowed,
            std::vector<std::string>{"run_task"});
}

TEST(AccessResolution, BadDataFailsTheBuild) {
  const char* capabilities[] = {
      R"({"identifier": "c", "windows": ["main"], "permissions": ["core:tools:allow-nothing"]})",
      R"({"identifier": "c", "windows": ["main"], "permissions": ["core:missing:default"]})",
      R"({"identifier": "c", "windows": ["main"], "permissions": ["allow-peek"]})",
      R"({"identifier": "c", "windows": ["main"], "permissions": [7]})",
      R"({"identifier": "c", "local": "yes", "windows": ["main"], "permissions": []})",
      R"({"identifier": "c", "remote": {"urls": ["not a pattern"]}, "permissions": []})",
      R"({"windows": ["main"]})",
      R"([1, 2])",
      R"({"identifier": )",
  };
  // The cases break one thing each: an unknown permission, an unknown manifest, a name without its
  // manifest, a permission or flag of the wrong type, a bad URL pattern, no identifier, a list in
  // place of an object, and cut-off JSON. Each must throw while the data is being resolved, so a
  // mistake cannot turn into a capability with fewer rules than it states.
  for (const char* capability : capabilities)
    EXPECT_THROW(resolve(capability), std::invalid_argument) << capability;

  // The default set refers to "a" and "a" refers back to the default. Without a check, following
  // the sets would not end.
  constexpr std::string_view cyclic = R"({"key": "loop", "commands": [],
      "default": {"description": "d", "permissions": ["loop:a"]},
      "sets": [{"identifier": "a", "description": "a", "permissions": ["default"]}]})";
  EXPECT_THROW(resolve(R"({"identifier": "c", "permissions": ["loop:default"]})", cyclic),
               std::invalid_argument);
}

TEST(AccessResolution, MatchesLabelsAndOrigins) {
  // The capability covers both local pages and a remote pattern, so the one permission gives a
  // separate grant for each context.
  AccessAuthority authority(resolve(R"({
    "identifier": "c", "local": true, "remote": {"urls": ["https://*.partner.example/app/*"]},
    "windows": ["ma?n*"], "webviews": ["side"], "permissions": ["core:tools:allow-peek"]})"));
  const std::string peek = "plugin:tools|peek";
  const CallOrigin partner{CallOrigin::Kind::Remote, "https://eu.partner.example/app/index.html?x=1"};

  // In "ma?n*" the question mark takes the i and the star takes "-2". Only the grant for the
  // caller's own context is returned, hence a single one for each origin.
  auto local = authority.resolve_access(peek, "main-2", "w", kLocal);
  ASSERT_TRUE(local);
  ASSERT_EQ(local->size(), 1u);
  EXPECT_TRUE(std::holds_alternative<LocalPages>((*local)[0].context));
  auto remote = authority.resolve_access(peek, "main", "w", partner);
  ASSERT_TRUE(remote);
  ASSERT_EQ(remote->size(), 1u);
  EXPECT_EQ(std::get<UrlPattern>((*remote)[0].context).source(), "https://*.partner.example/app/*");

  // The web-view patterns admit a call on their own.
  EXPECT_TRUE(authority.resolve_access(peek, "other", "side", kLocal));
  // Web-view labels are compared with regard to case, like window labels.
  EXPECT_FALSE(authority.resolve_access(peek, "other", "Side", kLocal));
  // The question mark has to take one character: in "man" it takes the n, which leaves nothing for
  // the literal n after it.
  EXPECT_FALSE(authority.resolve_access(peek, "man", "w", kLocal));
  EXPECT_FALSE(authority.resolve_access(peek, "Main", "w", kLocal));

  // Each page misses the pattern in one part: no label before the host, another scheme, another
  // port, another path, a longer host, the pattern's text moved into the query, a user name before
  // the host, and a text that is no URL. Matching has to work on the parsed parts, because a plain
  // text match would let the query case through.
  for (const char* page :
       {"https://partner.example/app/", "http://eu.partner.example/app/",
        "https://eu.partner.example:8443/app/", "https://eu.partner.example/other",
        "https://eu.partner.example.evil/app/", "https://evil.example/app/?.partner.example/app/",
        "https://x@eu.partner.example/app/", "null"}) {
    EXPECT_FALSE(authority.resolve_access(peek, "main", "w", {CallOrigin::Kind::Remote, page})) << page;
  }

  // A denial refuses the name whatever the window, for the pages its context matches.
  EXPECT_FALSE(authority.resolve_access("plugin:tools|poke", "main", "w", kLocal));
}

TEST(AccessResolution, GlobPatterns) {
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"main", "main", true}, {"main", "Main", false}, {"main", "mai", false},    {"main", "main ", false},
      {"*", "", true},        {"m*n", "mn", true},     {"m*n", "main", true},     {"m*n", "mains", false},
      {"?ain", "main", true}, {"?ain", "ain", false},  {"*a*a*", "banana", true}, {"a*b?c", "aXbbYc", true},
      {"?", "\u00e9", true},  {"??", "\u00e9", false}, {"*?", "\u00e9", true},    {"", "", true},
  };
  for (auto [pattern, text, expected] : cases)
    EXPECT_EQ(glob_match(pattern, text), expected) << pattern << " " << text;
}

// A scope type whose conversions are counted, to show each is done once.
struct Counted {
  std::string value;
  // Static, because the conversion is a free function with no test object to count in. A test has
  // to reset it before counting.
  static inline int conversions = 0;
};
// Boost.JSON finds this overload through the type's namespace when a value is converted to
// Counted.
Counted tag_invoke(boost::json::value_to_tag<Counted>, const boost::json::value& v) {
  // Counted before the type check, so a conversion that fails is included as well.
  ++Counted::conversions;
  if (!v.is_string()) throw std::invalid_argument("scope entry must be a string");
  return {std::string(v.get_string())};
}

TEST(AccessScopes, ConvertsOncePerScopeAndType) {
  // Scope 9 holds a number, which Counted refuses. It is placed next to good scopes to show that
  // they still work.
  AccessData data;
  data.command_scopes[7] = {.allow = {"a", "b"}, .deny = {"c"}};
  data.command_scopes[8] = {.allow = {"d"}, .deny = {}};
  data.command_scopes[9] = {.allow = {1}, .deny = {}};
  data.global_scopes["core:tools"] = {.allow = {"g"}, .deny = {}};
  AccessAuthority authority(std::move(data));

  auto grant = [](std::optional<std::uint64_t> id) {
    CommandGrant g;
    g.windows = {"main"};
    g.scope_id = id;
    return g;
  };
  // The middle grant has no scope and adds nothing, so the merged allow list is a and b from scope
  // 7, then d from scope 8.
  const std::vector<CommandGrant> grants = {grant(7), grant(std::nullopt), grant(8)};

  Counted::conversions = 0;
  // The second round must return the same lists from the stored conversions, without converting
  // again.
  for (int round = 0; round < 2; ++round) {
    auto scope = authority.command_scope<Counted>(grants);
    ASSERT_TRUE(scope);
    ASSERT_EQ(scope->allow.size(), 3u);
    EXPECT_EQ(scope->allow[2].value, "d");
    ASSERT_EQ(scope->deny.size(), 1u);
    EXPECT_EQ(scope->deny[0].value, "c");
    auto global = authority.global_scope<Counted>("core:tools");
    ASSERT_TRUE(global);
    EXPECT_EQ(global->allow.size(), 1u);
  }
  // Five entries were converted once each: a, b and c from scope 7, d from scope 8 and g from the
  // global scope. Two rounds without storing would give ten, and scope 9 is not counted because no
  // grant here names it.
  EXPECT_EQ(Counted::conversions, 5);

  // The same entries in another type are converted afresh.
  auto raw = authority.command_scope<std::string>(grants);
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->allow, (std::vector<std::string>{"a", "b", "d"}));

  // Scopes are converted when first asked for, so the bad entry surfaces only now. The exception's
  // text comes back as the error instead of leaving the call.
  auto failed = authority.command_scope<Counted>(std::vector<CommandGrant>{grant(9)});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "scope entry must be a string");
  // A grant without a scope converts nothing, so it succeeds even for a type that has just failed.
  EXPECT_TRUE(authority.command_scope<Counted>(std::vector<CommandGrant>{grant(std::nullopt)}));
}

}  // namespace
}  // namespace valdrun::config
