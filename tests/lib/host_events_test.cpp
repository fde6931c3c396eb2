// Events of the running program over the headless backend: what the window reports reaches
// the page's listeners with its payload, close requests consult the registry, and page
// emissions on the workers run alongside the main thread's own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bridge/events.hpp"
#include "bridge/page_scripts.hpp"
#include "support/app_harness.hpp"

namespace valdrun {
namespace {

using platform::DragEvent;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A test registers listeners with listen(), drives the window through the headless platform, calls
// sync() so the loop has caught up, and then compares emissions() with scripts built by
// emission(). Listener ids count up from 0 across event names within one app, so the order of the
// listen calls decides the ids a test expects.
class HostEventsTest : public ::testing::Test {
 protected:
  testing::AppHarness app;
  // Both references point into app, so app has to stay declared before them: members are
  // initialised in declaration order.
  platform::headless::HeadlessPlatform& platform = app.platform();
  platform::headless::HeadlessWebView& webview = app.webview();

  ~HostEventsTest() override {
    // A listener that holds the window open would keep the harness's close from ending the run.
    platform.post([this] {
      // The lookup can come back null when the test itself has already closed the window.
      if (auto* window = platform.window("main")) window->close();
    });
  }

  // Calls an event command over the ipc scheme as the start page would; the answer's text.
  std::string call(std::string_view command, std::string body) {
    // The colon and the bar of the command name are percent-encoded, so "listen" is posted to the
    // path for plugin:event|listen.
    platform::SchemeRequest r{.method = "POST",
                              .path = "/plugin%3Aevent%7C" + std::string(command),
                              .headers = {},
                              .body = to_bytes(body)};
    r.headers.add("Content-Type", "application/json");
    r.headers.add("Host-Invoke-Key", app.invoke_key());
    r.headers.add("Origin", "https://play.valdrun.com");
    r.headers.add("Host-Callback", "1");
    r.headers.add("Host-Error", "2");
    auto answer = webview.request("ipc", std::move(r));
    // The bound turns a call that is never answered into a failed comparison instead of a hung
    // test.
    if (answer.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return "<no answer>";
    return std::string(as_text(answer.get().body));
  }

  // The target is spliced in as raw JSON, while the event name is only put between quotes and must
  // need no escaping. The result is the new listener's id as text, such as "0", or the error as a
  // quoted JSON string.
  std::string listen(std::string_view event, std::string_view target) {
    return call("listen", R"({"event":")" + std::string(event) + R"(","target":)" + std::string(target) +
                              R"(,"handler":9})");
  }

  // Waits until the loop ran everything posted before.
  void sync() {
    // The promise may live on this stack because the wait outlasts the posted task. Call this from
    // the test thread only: on the loop's own thread it would wait for itself. Work that a posted
    // task posts in turn needs a second sync().
    std::promise<void> done;
    platform.post([&] { done.set_value(); });
    done.get_future().wait();
  }

  // The emission scripts evaluated so far, oldest first.
  std::vector<std::string> emissions() {
    std::vector<std::string> out;
    for (auto& script : webview.scripts()) {
      // Listening and unlistening evaluate scripts too, so the list is narrowed to those that name
      // the listeners function.
      if (script.find("__internal_unstable_listeners_function_id__") != std::string::npos)
        out.push_back(script);
    }
    return out;
  }

  static std::string emission(std::string_view event, std::string_view payload,
                              std::vector<std::uint32_t> ids) {
    // The expected text comes from the bridge's own script builders, so a test pins the event,
    // payload and ids but not the wording of the script. The event is quoted here; the payload
    // must already be JSON.
    return bridge::for_documents_of("https://play.valdrun.com", bridge::emit_script(json::quote(event), payload, ids));
  }
};

constexpr std::string_view kMainWindow = R"({"kind":"Window","label":"main"})";
constexpr std::string_view kMainWebview = R"({"kind":"Webview","label":"main"})";

TEST_F(HostEventsTest, WindowEventsReachTheWindowsListenersWithTheirPayloads) {
  // The order of this list fixes the ids: resize is 0, move 1, and so on to theme-changed at 5.
  for (auto name : {"host://resize", "host://move", "host://focus", "host://blur", "host://scale-change",
                    "host://theme-changed"}) {
    listen(name, kMainWindow);
  }
  // This seventh registration gets id 6 and listens as a webview, so the resize emission below,
  // which names only id 0, also shows that it is passed over.
  EXPECT_EQ(listen("host://resize", kMainWebview), "6");

  platform.resize_window("main", {1600, 1200});
  platform.move_window("main", {-8, 30});
  platform.focus_window("main", true);
  platform.focus_window("main", false);
  // A rescale carries its new size inside the one scale-change event; no separate resize is
  // expected for it.
  platform.rescale_window("main", 1.25, {1000, 750});
  platform.change_theme("main", platform::Theme::Dark);
  // The label matches no listener's target, and the expected list has no 1 by 1 resize.
  platform.resize_window("elsewhere", {1, 1});
  sync();

  EXPECT_THAT(emissions(),
              ElementsAre(emission("host://resize", R"({"width":1600,"height":1200})", {0}),
                          emission("host://move", R"({"x":-8,"y":30})", {1}),
                          emission("host://focus", "null", {2}), emission("host://blur", "null", {3}),
                          emission("host://scale-change",
                                   R"({"scaleFactor":1.25,"size":{"width":1000,"height":750}})", {4}),
                          emission("host://theme-changed", R"("dark")", {5})));
}

// A file name the page cannot be given as text: bytes that are not UTF-8, or on Windows,
// where names are UTF-16, a lone surrogate.
std::filesystem::path name_that_is_not_text() {
#ifdef _WIN32
  return std::wstring(L"/tmp/") + wchar_t{0xD800};
#else
  // The byte 0xFF occurs nowhere in valid UTF-8.
  return "/tmp/\xff";
#endif
}

TEST_F(HostEventsTest, FileDragsReachWebviewAndWindowListeners) {
  for (auto name : {"host://drag-enter", "host://drag-over", "host://drag-drop", "host://drag-leave"}) {
    listen(name, kMainWebview);
  }
  // Ids 0 to 3 went to the webview listeners above, so this one is 4 and the AnyLabel one below is
  // 5. A drop is expected to reach 2 and 4 but not 5.
  listen("host://drag-drop", kMainWindow);
  listen("host://drag-drop", R"({"kind":"AnyLabel","label":"main"})");

  platform.drag_files("main", {.phase = DragEvent::Phase::Enter,
                               .paths = {u8"/home/player/a b.txt", u8"/tmp/\u00e9.png"},
                               .x = 10.5,
                               .y = 20});
  // The path given here must not show up: the over payload holds a position alone.
  platform.drag_files("main", {.phase = DragEvent::Phase::Over, .paths = {"/ignored"}, .x = 11, .y = 21.25});
  platform.drag_files(
      "main",
      {.phase = DragEvent::Phase::Drop, .paths = {"/tmp/ok", name_that_is_not_text()}, .x = 1, .y = 2});
  // An empty list of paths is still a drop and is emitted, unlike the one before it, which has a
  // bad path.
  platform.drag_files("main", {.phase = DragEvent::Phase::Drop, .paths = {}, .x = 3, .y = 4});
  platform.drag_files("main", {.phase = DragEvent::Phase::Leave, .paths = {}, .x = 0, .y = 0});
  sync();

  EXPECT_THAT(emissions(),
              ElementsAre(emission("host://drag-enter",
                                   R"({"paths":["/home/player/a b.txt","/tmp/)"
                                   "\xc3\xa9"
                                   R"(.png"],"position":{"x":10.5,"y":20}})",
                                   {0}),
                          emission("host://drag-over", R"({"position":{"x":11,"y":21.25}})", {1}),
                          emission("host://drag-drop", R"({"paths":[],"position":{"x":3,"y":4}})", {2, 4}),
                          emission("host://drag-leave", "null", {3})))
      << "a path that is not UTF-8 drops the whole event";
}

TEST_F(HostEventsTest, AWindowListenerForCloseRequestsKeepsTheWindowOpen) {
  ASSERT_EQ(listen("host://close-requested", kMainWindow), "0");
  // This listener is told of the close request as well, but it does not hold the window: once id 0
  // is gone the close below goes through.
  ASSERT_EQ(listen("host://close-requested", R"({"kind":"Any"})"), "1");
  platform.request_close("main");
  sync();
  EXPECT_THAT(emissions(), ElementsAre(emission("host://close-requested", "null", {0, 1})));
  ASSERT_NE(platform.window("main"), nullptr);
  EXPECT_FALSE(platform.window("main")->destroyed());

  EXPECT_EQ(call("unlisten", R"({"event":"host://close-requested","eventId":0})"), "null");
  EXPECT_EQ(app.close_and_wait(), 0);
}

TEST_F(HostEventsTest, ANewDocumentDropsTheOldDocumentsListeners) {
  ASSERT_EQ(listen("host://close-requested", kMainWindow), "0");
  ASSERT_EQ(listen("host://resize", kMainWindow), "1");
  // The navigation is posted so that it runs on the loop, in order with the events around it.
  platform.post([this] { (void)webview.navigate("https://play.valdrun.com/again.html"); });
  sync();
  sync();  // the commit comes on the turn after the navigation

  platform.resize_window("main", {640, 480});
  sync();
  EXPECT_THAT(emissions(), IsEmpty()) << "no listener of the old document is reached";
  // Ids are not reused after a navigation: 0 and 1 belonged to the old document, so the next is 2.
  ASSERT_EQ(listen("host://resize", kMainWindow), "2") << "the new document listens as usual";
  platform.resize_window("main", {320, 240});
  sync();
  EXPECT_THAT(emissions(), ElementsAre(emission("host://resize", R"({"width":320,"height":240})", {2})));
  EXPECT_EQ(app.close_and_wait(), 0) << "the old document's close-request listener holds nothing open";
}

TEST_F(HostEventsTest, OtherListenersForCloseRequestsLetTheWindowClose) {
  // None of these holds the window: two name no window kind, one names another window's label and
  // one is a webview. The tests around this one show that Window and WebviewWindow targets
  // labelled "main" do.
  for (auto target : {R"({"kind":"Any"})", R"({"kind":"AnyLabel","label":"main"})",
                      R"({"kind":"Window","label":"x"})", R"({"kind":"Webview","label":"main"})"}) {
    listen("host://close-requested", target);
  }
  EXPECT_EQ(app.close_and_wait(), 0);
}

TEST_F(HostEventsTest, AFailedScriptLeavesTheRegistryAsItWas) {
  webview.fail_evaluations("the engine is gone");
  // The error arrives as a JSON string, hence the escaped quotes. No listener may remain from this
  // call, though id 0 is used up.
  EXPECT_EQ(listen("host://close-requested", kMainWindow), "\"the engine is gone\"");
  webview.fail_evaluations(std::nullopt);
  ASSERT_EQ(listen("host://close-requested", R"({"kind":"WebviewWindow","label":"main"})"), "1")
      << "the failed registration spent its id";

  webview.fail_evaluations("the engine is gone");
  // The page still has its listener when the unlisten script fails, so the registry must keep id 1
  // too; the close request below checks that.
  EXPECT_EQ(call("unlisten", R"({"event":"host://close-requested","eventId":1})"), "\"the engine is gone\"");
  // The failed emit leaves nothing in emissions(), which later holds just the one close request.
  EXPECT_EQ(call("emit", R"({"event":"host://close-requested"})"), "\"the engine is gone\"");
  webview.fail_evaluations(std::nullopt);

  platform.request_close("main");
  sync();
  EXPECT_THAT(emissions(), ElementsAre(emission("host://close-requested", "null", {1})));
  ASSERT_NE(platform.window("main"), nullptr) << "the listener the page kept still holds the window";
  EXPECT_FALSE(platform.window("main")->destroyed());
}

TEST_F(HostEventsTest, PageEmissionsRunAlongsideTheWindowsOwn) {
  listen("host://resize", kMainWindow);
  listen("ping", R"({"kind":"Any"})");
  constexpr int kRounds = 40;
  std::vector<std::future<std::string>> answers;
  for (int i = 0; i < kRounds; ++i) {
    // The async policy forces a thread for each call; the default policy could defer the call
    // until get() and nothing would overlap.
    answers.push_back(std::async(std::launch::async, [this] { return call("emit", R"({"event":"ping"})"); }));
    platform.resize_window("main", {static_cast<std::uint32_t>(i), 1});
  }
  // Collecting the answers first means the emit calls are finished before sync() drains the loop.
  for (auto& answer : answers) EXPECT_EQ(answer.get(), "null");
  sync();
  // The two kinds may interleave in any order, so only the total is checked: 40 pings and 40
  // resizes make 80.
  EXPECT_EQ(emissions().size(), 2u * kRounds);
}

}  // namespace
}  // namespace valdrun
