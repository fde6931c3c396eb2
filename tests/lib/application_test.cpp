// The assembled host over the headless backend: families, gate and page scripts as the
// running program has them.
#include "lib/application.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/app_harness.hpp"

namespace valdrun {
namespace {

using ::testing::HasSubstr;

// Sends commands to the assembled host over its ipc scheme, as a page would, and compares the text
// that comes back. Each test starts with its own harness; call() builds the POST request, hands it
// to the headless web view and blocks for the answer. The expected texts tell apart a refusal by
// the gate, a family or command that is not found, and a reply from the command itself.
class ApplicationTest : public ::testing::Test {
 protected:
  testing::AppHarness app;
  // Bound from app, so app has to stay declared above it: members are initialized in declaration
  // order.
  platform::headless::HeadlessWebView& webview = app.webview();

  std::string key() { return app.invoke_key(); }

  // Calls a command over the ipc scheme and returns the answer's text.
  std::string call(const std::string& cmd, std::string body = "{}", std::string origin = "https://play.valdrun.com") {
    // The command travels as one path segment with its separators escaped: plugin:tray|new becomes
    // /plugin%3Atray%7Cnew. Other characters go through unchanged.
    std::string path = "/";
    for (char c : cmd) {
      if (c == ':') path += "%3A";
      else if (c == '|') path += "%7C";
      else path += c;
    }
    platform::SchemeRequest r{.method = "POST", .path = path, .headers = {}, .body = to_bytes(body)};
    r.headers.add("Content-Type", "application/json");
    r.headers.add("Host-Invoke-Key", key());
    r.headers.add("Origin", std::move(origin));
    r.headers.add("Host-Callback", "1");
    r.headers.add("Host-Error", "2");
    auto answer = webview.request("ipc", std::move(r));
    // A command that does not answer within five seconds yields a text that matches no
    // expectation, so the comparison fails.
    if (answer.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return "<no answer>";
    auto response = answer.get();
    return std::string(as_text(response.body));
  }
};

TEST_F(ApplicationTest, InstallsTheBridgeScriptsFirst) {
  const auto& scripts = webview.settings().document_scripts;
  // Stops the test here when scripts are missing, because the lines below index the list.
  ASSERT_GE(scripts.size(), 4u);
  EXPECT_THAT(scripts[0], HasSubstr("isHost"));
  EXPECT_THAT(scripts[1], HasSubstr("__HOST_INVOKE_KEY__"));
  EXPECT_THAT(scripts[2], HasSubstr("\"main\""));
  EXPECT_EQ(key().size(), 20u);
}

TEST_F(ApplicationTest, GrantedTrayCommandsFindNoTrayFamily) {
  for (std::string command : {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title",
                              "set_visible", "set_temp_dir_path", "set_icon_as_template", "set_show_menu_on_left_click"}) {
    // This text means the gate let the command pass and the family lookup then failed; close,
    // below, is stopped at the gate.
    EXPECT_EQ(call("plugin:tray|" + command, R"({"options":{}})"), "\"plugin tray not found\"") << command;
  }
  EXPECT_EQ(call("plugin:tray|close"), "\"Command plugin:tray|close not allowed by ACL\"");
}

TEST_F(ApplicationTest, TheGateDecidesBeforeAnyFamily) {
  // Wrong case and missing or extra parts are refused just like an ungranted command. The name
  // without the plugin prefix gets the "not found" text instead.
  const std::pair<std::string, std::string> cases[] = {
      {"plugin:window|set_title", "\"Command plugin:window|set_title not allowed by ACL\""},
      {"plugin:Window|title", "\"Command plugin:Window|title not allowed by ACL\""},
      {"plugin:event", "\"Command plugin:event not allowed by ACL\""},
      {"plugin:event|listen|more", "\"Command plugin:event|listen|more not allowed by ACL\""},
      {"plugin:shell|execute", "\"Command plugin:shell|execute not allowed by ACL\""},
      {"plugin:__HOST_CHANNEL__|other", "\"Command plugin:__HOST_CHANNEL__|other not allowed by ACL\""},
      {"nothing", "\"Command nothing not found\""},
  };
  for (const auto& [cmd, expected] : cases) EXPECT_EQ(call(cmd), expected) << cmd;
}

TEST_F(ApplicationTest, RemotePagesMayOnlyGreetAndFetch) {
  const std::string remote = "https://elsewhere.example";
  EXPECT_EQ(call("plugin:window|title", "{}", remote), "\"Command plugin:window|title not allowed by ACL\"");
  EXPECT_EQ(call("greet", R"({"name":"x"})", remote), "\"Hello, x! You've been greeted from C++!\"");
  // The complaint about a header shows that the gate admitted the remote origin and the request
  // got further.
  EXPECT_EQ(call("plugin:__HOST_CHANNEL__|fetch", "null", remote), "\"missing channel id header\"");
}

}  // namespace
}  // namespace valdrun
