#include "window/webview_setup.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "platform/headless/headless.hpp"

namespace valdrun::window {
namespace {

TEST(BrowserArgs, FollowTheConfiguration) {
  config::WindowConfig w;
  EXPECT_EQ(browser_args(w, true),
            "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection "
            "--autoplay-policy=no-user-gesture-required");
  EXPECT_EQ(browser_args(w, false), "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection");
  // Configured arguments replace the defaults whole: even the autoplay switch that true would add
  // is left out.
  w.additional_browser_args = "--only-this";
  EXPECT_EQ(browser_args(w, true), "--only-this");
}

TEST(DataFolder, IsTheLocalDataFolderAndTheIdentifier) {
  config::Context ctx = config::build_context();
  platform::headless::HeadlessPlatform with_folder;
  EXPECT_EQ(data_folder(with_folder, ctx), "/home/player/.local/share/com.valdrun.app");
  platform::headless::HeadlessPlatform without({.folders = {}});
  EXPECT_FALSE(data_folder(without, ctx));
}

#ifndef _WIN32
// With the usual umask (022) the folder and the engine's files would be readable by every
// local account; the session cookie is among them.
TEST(MakePrivate, MakesTheProfileTheOwnersAloneAndTightensAWiderOne) {
  namespace fs = std::filesystem;
  const fs::path base =
      fs::temp_directory_path() / ("valdrun-profile-" + std::to_string(std::random_device{}()));
  const fs::path fresh = base / "share" / "com.valdrun.app";
  make_private(fresh);
  EXPECT_EQ(fs::status(fresh).permissions(), fs::perms(0700));

  const fs::path old = base / "old";
  fs::create_directories(old / "localstorage");
  fs::permissions(old, fs::perms(0755));
  std::ofstream(old / "cookies.sqlite") << "session";
  fs::permissions(old / "cookies.sqlite", fs::perms(0644));
  std::ofstream(old / "permissions") << "allow microphone http://a\n";
  fs::permissions(old / "permissions", fs::perms(0664));
  fs::create_symlink("/etc/hostname", old / "elsewhere");
  const auto elsewhere = fs::status("/etc/hostname").permissions();
  make_private(old);
  EXPECT_EQ(fs::status(old).permissions(), fs::perms(0700));
  EXPECT_EQ(fs::status(old / "cookies.sqlite").permissions(), fs::perms(0600));
  EXPECT_EQ(fs::status(old / "permissions").permissions(), fs::perms(0600));
  EXPECT_EQ(fs::status("/etc/hostname").permissions(), elsewhere) << "a link is not followed";
  fs::remove_all(base);
}
#endif

TEST(AssetHandler, AnswersFromTheTableOr500) {
  config::AssetTable assets{{"/index.html", to_bytes("<p>hi</p>")},
                            {"/lib/app.js", to_bytes("export {}")},
                            {"/style.css", to_bytes("p {}")}};
  auto handler = asset_handler(assets);
  // The callback writes to a local of this lambda, so the handler has to answer before it returns.
  auto ask = [&](std::string path) {
    platform::SchemeResponse out;
    handler({.method = "GET", .path = std::move(path), .headers = {}, .body = {}},
            [&](platform::SchemeResponse r) { out = std::move(r); });
    return out;
  };
  // The root path is served from the "/index.html" entry.
  auto index = ask("/");
  EXPECT_EQ(index.status, 200);
  EXPECT_EQ(as_text(index.body), "<p>hi</p>");
  EXPECT_EQ(index.headers.get("Content-Type"), "text/html");
  EXPECT_EQ(ask("/lib/app.js").headers.get("Content-Type"), "text/javascript");
  EXPECT_EQ(ask("/style.css").headers.get("Content-Type"), "text/css");
  auto missing = ask("/missing.js");
  EXPECT_EQ(missing.status, 500);
  EXPECT_EQ(as_text(missing.body), "asset not found: /missing.js");

  config::AssetTable empty;
  auto none = asset_handler(empty);
  platform::SchemeResponse out;
  none({.method = "GET", .path = "/", .headers = {}, .body = {}}, [&](auto r) { out = std::move(r); });
  EXPECT_EQ(out.status, 500);
  // The message names the path as requested, "/", not "/index.html".
  EXPECT_EQ(as_text(out.body), "asset not found: /");
}

}  // namespace
}  // namespace valdrun::window
