/*
 * Compares what build_context() returns with values written out here, then tests two functions
 * that work without a Context: the strict version parser and the choice of the URL a window opens
 * first. The failure cases take a copy of the compiled literals, break one field and expect
 * std::invalid_argument. The tests share no state, so they can run in any order. Changing a
 * compiled-in value means changing the matching expectation here too.
 */
#include "config/context.hpp"

#include <gtest/gtest.h>

namespace valdrun::config {
namespace {

TEST(Context, CarriesTheCompiledInValues) {
  Context ctx = build_context();
  EXPECT_EQ(ctx.identity.product_name, "Valdrun");
  EXPECT_EQ(ctx.identity.version, "0.1.0");
  EXPECT_EQ(ctx.identity.identifier, "com.valdrun.app");

  // An ASSERT, because the next line indexes the vector and would read past its end if it were
  // empty.
  ASSERT_EQ(ctx.windows.size(), 1u);
  const WindowConfig& w = ctx.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_TRUE(w.create);
  // std::get throws when the variant holds another kind of URL, so this checks the kind as well as
  // the path.
  EXPECT_EQ(std::get<AppPath>(w.url).path, "index.html");
  EXPECT_EQ(w.title, "Valdrun");
  EXPECT_EQ(w.width, 800.0);
  EXPECT_EQ(w.height, 600.0);
  EXPECT_FALSE(w.x || w.y || w.min_width || w.max_width || w.user_agent || w.proxy_url);
  EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable && w.focus && w.visible &&
              w.decorations && w.shadow && w.drag_drop_enabled);
  EXPECT_FALSE(w.center || w.fullscreen || w.maximized || w.always_on_top || w.always_on_bottom ||
               w.skip_taskbar || w.incognito || w.zoom_hotkeys_enabled || w.transparent);
  EXPECT_FALSE(w.additional_browser_args);

  EXPECT_FALSE(ctx.security.global_api);
  EXPECT_FALSE(ctx.security.freeze_prototype);
  EXPECT_FALSE(ctx.security.csp);
  EXPECT_TRUE(ctx.extension_settings.empty());
  EXPECT_EQ(ctx.build.dev_url.href, "http://localhost:1420/");

  EXPECT_EQ(ctx.package.name, "Valdrun");
  EXPECT_EQ(ctx.package.version, (SemVer{0, 1, 0, "", ""}));
  EXPECT_EQ(ctx.package.authors, "you");
  EXPECT_EQ(ctx.package.description, "A Host App");

  EXPECT_EQ(ctx.default_window_icon.width, 32u);
  EXPECT_EQ(ctx.default_window_icon.height, 32u);
  // Four bytes for each pixel: 32 * 32 * 4 = 4096.
  EXPECT_EQ(ctx.default_window_icon.rgba.size(), 4096u);
  EXPECT_NE(ctx.access, nullptr);
}

TEST(Context, FrontendIsTheStartPage) {
  Context ctx = build_context();
  const auto* frontend = std::get_if<url::Url>(&ctx.build.frontend);
  ASSERT_NE(frontend, nullptr);
  EXPECT_EQ(frontend->scheme, "https");
  EXPECT_EQ(frontend->path, "/yun.html");
  // The query is held without its leading question mark, while the path above keeps its leading
  // slash.
  EXPECT_EQ(frontend->query, "pub_id=valdrun_orbis");
  EXPECT_TRUE(ctx.assets.empty());
}

TEST(Context, ABrokenLiteralThrows) {
  Literals bad_url = compiled_literals();
  bad_url.frontend = "::not a url::";
  EXPECT_THROW(build_context(bad_url), std::invalid_argument);
  // Starts again from fresh literals, so the broken URL above cannot be what makes this call
  // throw.
  Literals bad_version = compiled_literals();
  bad_version.version = "0.1";
  EXPECT_THROW(build_context(bad_version), std::invalid_argument);
}

TEST(SemVer, ParsesStrictly) {
  EXPECT_EQ(parse_semver("1.22.333-beta.1+sha.5"), (SemVer{1, 22, 333, "beta.1", "sha.5"}));
  EXPECT_EQ(to_string(parse_semver("0.1.0")), "0.1.0");
  // In turn: nothing at all, too few numbers, a leading zero, a part that is not a number, an
  // empty suffix after "-" or "+", and a sign in front.
  for (const char* bad : {"", "1", "1.2", "01.2.3", "1.2.x", "1.2.3-", "1.2.3+", "-1.2.3"}) {
    EXPECT_THROW(parse_semver(bad), std::invalid_argument) << bad;
  }
}

TEST(StartPage, ChoosesThePageAWindowLoads) {
  auto frontend = url::parse("https://play.example.com/yun.html?pub_id=valdrun_orbis");
  ASSERT_TRUE(frontend);
  WindowConfig w;
  // Has no trailing slash; the expected URLs for a folder frontend add it. There index.html
  // becomes the bare root "/", not "/index.html".
  const std::string app = "http://host.localhost";

  struct Case {
    WindowUrl url;
    Frontend frontend;
    const char* expected;
  } cases[] = {
      // index.html keeps the frontend URL exactly, query included.
      {AppPath{"index.html"}, *frontend, "https://play.example.com/yun.html?pub_id=valdrun_orbis"},
      // Any other path replaces the last segment and drops the query.
      {AppPath{"other.html"}, *frontend, "https://play.example.com/other.html"},
      {AppPath{"sub/page.html?x=1"}, *frontend, "https://play.example.com/sub/page.html?x=1"},
      {AppPath{"../up.html"}, *frontend, "https://play.example.com/up.html"},
      // A folder frontend resolves against the application scheme's own origin.
      {AppPath{"index.html"}, FrontendFolder{"/dist"}, "http://host.localhost/"},
      {AppPath{"game.html"}, FrontendFolder{"/dist"}, "http://host.localhost/game.html"},
      // External and custom-scheme URLs are used unchanged.
      {ExternalUrl{"https://else.example/a?b"}, *frontend, "https://else.example/a?b"},
      {ExternalUrl{"custom://thing/x"}, *frontend, "custom://thing/x"},
  };
  for (const auto& c : cases) {
    w.url = c.url;
    EXPECT_EQ(start_page_url(w, c.frontend, app), c.expected);
  }
}

}  // namespace
}  // namespace valdrun::config
