// The GTK backend through the platform seam, in the real engine: pages come from custom
// schemes the test serves itself, so each guarantee the core relies on is seen on its own
// (document scripts, window.ipc and its sender, scheme requests and late answers, closing,
// the loop). Needs a display.
#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>
#include <iostream>
#include <map>
#include <numeric>
#include <set>
#include <thread>

#include "bridge/origin.hpp"
#include "bridge/page_scripts.hpp"
#include "bridge/transports.hpp"
#include "config/context.hpp"
#include "e2e/toplevel.hpp"
#include "platform/gtk/gl_renderer.hpp"
#include "platform/platform.hpp"
#include "window/compositing.hpp"
#include "window/webview_setup.hpp"

namespace valdrun {
namespace {

using namespace std::chrono_literals;
namespace json = boost::json;

// One postMessage call as the backend delivered it. Tests compare `source`, the origin the backend
// names, with what the page says about itself in `text`. The braces in run() fill the fields by
// position, so their order matters.
struct Message {
  std::string text;
  std::string source;
};

// Stands between the window and a test: sizes and positions are recorded in arrival order, while
// closing and destruction go to callbacks a test may replace. The defaults agree to a close and
// otherwise do nothing, so a test sets just what it is about.
class CountingObserver final : public platform::WindowObserver {
 public:
  std::function<bool()> on_close = [] { return true; };
  std::function<void()> on_destroyed = [] {};
  std::function<void()> on_change = [] {};
  std::vector<platform::PhysicalSize> sizes;
  std::vector<platform::PhysicalPosition> positions;
  bool close_requested() override { return on_close(); }
  void destroyed() override { on_destroyed(); }
  void resized(platform::PhysicalSize size) override {
    // Stored before the callback runs, because on_change handlers look at the recorded lists to
    // decide whether to quit.
    sizes.push_back(size);
    on_change();
  }
  void moved(platform::PhysicalPosition position) override {
    positions.push_back(position);
    on_change();
  }
};

// One window with one web view on a fresh platform, run until the test says it has seen
// enough or the time is up.
class Session {
 public:
  // Failure is thrown because gtest's fatal assertions cannot be used in a constructor.
  Session() : platform_(platform::create_platform()) {
    auto loop = platform_->create_event_loop();
    if (!loop) throw std::runtime_error(loop.error());
    loop_ = std::move(*loop);
    // The process id keeps test processes running side by side out of each other's profile.
    // Sessions within one process share the path, so two of them must not be alive together.
    profile_ = std::filesystem::temp_directory_path() / ("valdrun-backend-" + std::to_string(getpid()));
    settings.label = "main";
    settings.data_folder = profile_;
    // The handler looks into `pages` when a request arrives, not now, so tests can fill the map
    // after construction.
    settings.schemes.emplace_back("test", serve_pages());
    settings.schemes.emplace_back("other", serve_pages());
  }
  ~Session() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(profile_, ec);
  }

  platform::Platform& platform() { return *platform_; }
  platform::EventLoop& loop() { return *loop_; }
  // Valid only after run() has created the view: the first dereference opens the Result, the
  // second the unique_ptr. The same holds for window().
  platform::WebView& webview() { return **webview_; }
  platform::Window& window() { return **window_; }

  // Served with status 200 as HTML on both page schemes; the key is the path.
  std::map<std::string, std::string> pages;
  // Handed to create_webview inside run(), so a test must make its changes before calling run().
  // `on_message` in it is overwritten there; tests use the session's own on_message instead.
  platform::WebViewSettings settings;
  CountingObserver observer;
  std::vector<Message> messages;
  // Asked after each message; true ends the run.
  std::function<bool()> finished = [] { return false; };
  // Runs after each message, on the loop.
  std::function<void(const Message&)> on_message = [](const Message&) {};

  // False when the time ran out.
  bool run(std::chrono::milliseconds timeout = 15s) {
    // The message is stored first, then shown to on_message, then finished() is asked. Both
    // callbacks can therefore rely on messages.back(), even for the very first message.
    settings.on_message = [this](std::string text, std::string source) {
      messages.push_back({std::move(text), std::move(source)});
      on_message(messages.back());
      if (finished()) loop_->quit();
    };
    bool timed_out = false;
    // Lives on this stack frame while the timeout source holds a pointer to it, so the source must
    // be gone before run() returns.
    std::pair<platform::EventLoop*, bool*> timer{loop_.get(), &timed_out};
    guint watchdog = g_timeout_add(
        static_cast<guint>(timeout.count()),
        [](gpointer data) {
          auto* state = static_cast<std::pair<platform::EventLoop*, bool*>*>(data);
          *state->second = true;
          state->first->quit();
          return G_SOURCE_REMOVE;
        },
        &timer);
    // A failed ASSERT in this lambda leaves just the lambda, not run(). The loop then goes on
    // until the watchdog ends it, and the caller sees false.
    loop_->run([this] {
      config::WindowConfig config{.label = "main", .title = "Backend test"};
      window_ = platform_->create_window(config, config::Icon{});
      ASSERT_TRUE(window_) << window_.error();
      (*window_)->set_observer(&observer);
      webview_ = platform_->create_webview(**window_, settings);
      ASSERT_TRUE(webview_) << webview_.error();
    });
    // A watchdog that fired has already removed itself by returning G_SOURCE_REMOVE, and removing
    // its id again would make GLib complain.
    if (!timed_out) g_source_remove(watchdog);
    return !timed_out;
  }

 private:
  // Answers before the handler returns. An unknown path still gets an answer, a 404 with an empty
  // body, so a request for a page the test forgot does not hang.
  platform::SchemeHandler serve_pages() {
    return [this](platform::SchemeRequest request, platform::SchemeResponder respond) {
      platform::SchemeResponse response;
      auto page = pages.find(request.path);
      if (page == pages.end()) {
        response.status = 404;
      } else {
        response.headers.add("Content-Type", "text/html");
        response.body = to_bytes(page->second);
      }
      respond(std::move(response));
    };
  }

  // Members are destroyed in reverse order: web view, window, loop, platform. The observer and the
  // settings with their callbacks are declared further up and so outlive the window and view that
  // use them. Keep this order when adding members.
  std::unique_ptr<platform::Platform> platform_;
  std::unique_ptr<platform::EventLoop> loop_;
  std::filesystem::path profile_;
  platform::Result<std::unique_ptr<platform::Window>> window_ = std::unexpected("not created");
  platform::Result<std::unique_ptr<platform::WebView>> webview_ = std::unexpected("not created");
};

// Returns by value because the parsed document is a temporary that ends with the statement. Text
// that is not JSON throws, which gtest reports as a failure of the test.
json::object parse(const Message& message) {
  return json::parse(message.text).as_object();
}

TEST(GtkBackend, DocumentScriptsRunFirstInEveryFrameWithAFrozenIpc) {
  Session session;
  // The second script pushes onto the array the first one makes, so a wrong order would throw in
  // the page and show up as a wrong `seen`.
  session.settings.document_scripts = {"window.__seen = ['first'];", "window.__seen.push('second');"};
  const std::string report = R"(<script>
    const d = Object.getOwnPropertyDescriptor(window, 'ipc');
    ipc.postMessage(JSON.stringify({
      origin: self.origin, seen: window.__seen,
      flags: [d.writable, d.enumerable, d.configurable], frozen: Object.isFrozen(d.value),
      post: typeof d.value.postMessage }));
  </script>)";
  session.pages["/"] =
      report + R"(<iframe src="/child"></iframe><iframe src="other://localhost/child"></iframe>)";
  session.pages["/child"] = report;
  session.settings.url = "test://localhost/";
  // Three documents report: the top page, the iframe on the same origin and the iframe on the
  // other scheme. Their order is not fixed, so the checks below do not depend on it.
  session.finished = [&] { return session.messages.size() == 3; };
  ASSERT_TRUE(session.run());

  std::set<std::string> sources;
  for (const auto& message : session.messages) {
    auto report = parse(message);
    EXPECT_EQ(message.source, report.at("origin").as_string()) << message.text;
    EXPECT_EQ(json::serialize(report.at("seen")), R"(["first","second"])") << message.text;
    // Writable, enumerable and configurable, in that order: a page can neither assign over
    // window.ipc nor delete or redefine it.
    EXPECT_EQ(json::serialize(report.at("flags")), "[false,false,false]") << message.text;
    EXPECT_TRUE(report.at("frozen").as_bool());
    EXPECT_EQ(report.at("post").as_string(), "function");
    sources.insert(message.source);
  }
  // Two origins from three messages, as the top page and its first iframe share one.
  EXPECT_EQ(sources, (std::set<std::string>{"test://localhost", "other://localhost"}));
}

// A message names the origin of the document that sent it, as that document's window.ipc
// was made: the second message leaves while the next document is on its way, and is still
// the first document's. A postMessage kept from an iframe's replaced document speaks for
// nobody.
TEST(GtkBackend, MessagesNameTheDocumentThatSentThem) {
  Session session;
  // Assigning location.href only starts the navigation; the script runs on to its end, which is
  // how 'leaving' is sent from a document about to be replaced.
  session.pages["/"] = R"(<script>
    ipc.postMessage('before');
    location.href = 'other://localhost/next';
    ipc.postMessage('leaving');
  </script>)";
  // The frame loads twice. The first onload keeps that document's postMessage and points the frame
  // elsewhere; the second calls the kept function. Throwing there is as acceptable as silence.
  // 'done' follows at once and ends the run, so a delivered 'stale' would stand before it in the
  // list.
  session.pages["/next"] = R"(<iframe id="f" src="other://localhost/frame"></iframe><script>
    const frame = document.getElementById('f');
    let kept = null;
    frame.onload = () => {
      if (!kept) {
        kept = frame.contentWindow.ipc.postMessage;
        frame.src = 'test://localhost/frame';
        return;
      }
      try { kept('stale'); } catch (e) {}
      ipc.postMessage('done');
    };
  </script>)";
  session.pages["/frame"] = "<p>frame</p>";
  session.settings.url = "test://localhost/";
  session.finished = [&] { return session.messages.back().text == "done"; };
  ASSERT_TRUE(session.run());

  std::vector<std::pair<std::string, std::string>> seen;
  for (const auto& m : session.messages) seen.emplace_back(m.text, m.source);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{{"before", "test://localhost"},
                                                                    {"leaving", "test://localhost"},
                                                                    {"done", "other://localhost"}}));
}

TEST(GtkBackend, SchemeRequestsArriveWholeAndMayBeAnsweredLaterFromAnotherThread) {
  Session session;
  std::optional<platform::SchemeRequest> received;
  std::vector<std::thread> answering;
  session.settings.schemes.emplace_back(
      "ipc", [&](platform::SchemeRequest request, platform::SchemeResponder respond) {
        // Copied here because the next statement moves the request into the thread, which the
        // checks at the end could no longer read.
        received = request;
        // The pause lets the handler return long before the answer is given, so the responder has
        // to work after its call is over and off the loop's thread. The lambda is mutable so that
        // the body can be moved out.
        answering.emplace_back([request = std::move(request), respond = std::move(respond)]() mutable {
          std::this_thread::sleep_for(50ms);
          platform::SchemeResponse response;
          response.headers.add("Content-Type", "application/octet-stream");
          response.headers.add("Access-Control-Allow-Origin", "*");
          // The page and the ipc scheme are different origins. Without this header the fetch would
          // succeed, yet the script would read null for Host-Response.
          response.headers.add("Access-Control-Expose-Headers", "Host-Response");
          response.headers.add("Host-Response", request.method);
          response.body = std::move(request.body);
          respond(std::move(response));
        });
      });
  // The pattern repeats every 256 bytes but shifts by one each KiB: byte 0 is 0, while byte 1024
  // is (7168 + 1) & 255 = 1. A dropped KiB or two neighbouring ones swapped would therefore fail
  // the comparison, which a plain repeating pattern would let through.
  session.pages["/"] = R"(<script>
    const body = new Uint8Array(1 << 20).map((_, i) => (i * 7 + (i >> 10)) & 255);
    fetch('ipc://localhost/plugin%3Aevent%7Clisten', {method: 'POST', body,
        headers: {'Content-Type': 'application/octet-stream', 'Host-Callback': '12'}})
      .then(async (r) => {
        const back = new Uint8Array(await r.arrayBuffer());
        ipc.postMessage(JSON.stringify({status: r.status, type: r.headers.get('Content-Type'),
          echo: r.headers.get('Host-Response'),
          same: back.length === body.length && back.every((v, i) => v === body[i])}));
      }, (e) => ipc.postMessage(JSON.stringify({error: String(e)})));
  </script>)";
  session.settings.url = "test://localhost/";
  session.finished = [&] { return true; };
  bool ran = session.run();
  // Joined before any assertion that can return early: destroying a thread that is still joinable
  // ends the whole process.
  for (auto& thread : answering) thread.join();
  ASSERT_TRUE(ran);

  ASSERT_TRUE(received);
  EXPECT_EQ(received->method, "POST");
  // The path must arrive still percent-encoded, with %3A and %7C not turned into a colon and a
  // bar.
  EXPECT_EQ(received->path, "/plugin%3Aevent%7Clisten");
  // The page's script does not set this header; the engine adds it.
  EXPECT_EQ(received->headers.get("Origin"), "test://localhost");
  // The page wrote Host-Callback, so this lookup also checks that the case of a header name does
  // not matter.
  EXPECT_EQ(received->headers.get("host-callback"), "12");
  EXPECT_EQ(received->body.size(), 1u << 20);
  auto answer = parse(session.messages.at(0));
  // The text comparison works because Boost.JSON keeps members in the order they were parsed, so
  // the expected string must follow the order in the page's script.
  EXPECT_EQ(json::serialize(answer),
            R"({"status":200,"type":"application/octet-stream","echo":"POST","same":true})");
}

TEST(GtkBackend, ApplicationSchemeWithoutAssetsAnswers500WithThePath) {
  Session session;
  // Static, so that the table outlives the session and its handler.
  static const config::AssetTable no_assets;
  session.settings.schemes.emplace_back("host", window::asset_handler(no_assets));
  // No page can carry a script here, as the scheme has nothing to serve. The document script runs
  // in the error answer's own document instead and fetches the same address again to read its
  // status and text.
  session.settings.document_scripts = {R"(
    if (window === top) addEventListener('DOMContentLoaded', async () => {
      const r = await fetch(location.href);
      ipc.postMessage(JSON.stringify({status: r.status, text: await r.text(), origin: location.origin}));
    });)"};
  session.settings.url = "host://localhost/x";
  session.finished = [&] { return true; };
  ASSERT_TRUE(session.run());
  // The engine gives the application's scheme a tuple origin, which the host's scripts for
  // such a page test location.origin against.
  EXPECT_EQ(session.messages.at(0).source, "host://localhost");
  // The bridge's own computation of an origin must agree with the one the engine reports.
  EXPECT_EQ(session.messages.at(0).source, bridge::document_origin("host://localhost/x"));
  EXPECT_EQ(session.messages.at(0).text,
            R"({"status":500,"text":"asset not found: /x","origin":"host://localhost"})");
}

TEST(GtkBackend, RawBytesRoundTripAsAnArrayBufferThroughTheBridgeScripts) {
  Session session;
  constexpr std::string_view key = "0123456789abcdefghij";
  session.settings.document_scripts = bridge::bridge_scripts(
      {.invoke_key = key, .os_name = "linux", .window_label = "main", .webview_label = "main"});
  // Only this test's echo: the request body goes back as it came, as bytes.
  struct Seen {
    std::string cmd;
    std::string invoke_key;
    std::optional<Bytes> body;  // none: the body was not taken as bytes
  };
  std::vector<Seen> seen;
  std::vector<std::string> refused;
  session.settings.schemes.emplace_back(
      "ipc", [&](platform::SchemeRequest request, platform::SchemeResponder respond) {
        // A request the bridge cannot parse is noted and answered with 400, so the failure shows
        // both in `refused` and in the page's report.
        auto parsed = bridge::parse_scheme_request(std::move(request));
        if (!parsed) {
          refused.push_back(parsed.error());
          return respond(bridge::scheme_failure(400, parsed.error()));
        }
        auto* bytes = std::get_if<Bytes>(&parsed->body);
        // The bytes are copied into the record, since the echo further down moves the originals
        // into the response.
        seen.push_back({parsed->cmd, parsed->invoke_key, bytes ? std::optional(*bytes) : std::nullopt});
        if (parsed->cmd != "echo" || !bytes) {
          return respond(bridge::scheme_response(bridge::ErrorValue{json::value("not an echo")}));
        }
        respond(bridge::scheme_response(std::move(*bytes)));
      });
  // The tag tells a real ArrayBuffer from a plain array or a string. For anything else bytesOf
  // gives null, so a wrong type appears in the report by its tag and does not break the script.
  session.pages["/"] = R"(<script>
    const tag = (value) => Object.prototype.toString.call(value);
    const bytesOf = (value) => tag(value) === '[object ArrayBuffer]' ? new Uint8Array(value) : null;
    (async () => {
      const small = await window.__HOST_INTERNALS__.invoke('echo', new Uint8Array([0, 1, 127, 128, 255]));
      const sent = new Uint8Array(1 << 20).map((_, i) => (i * 7 + (i >> 10)) & 255);
      const large = await window.__HOST_INTERNALS__.invoke('echo', sent);
      const back = bytesOf(large);
      return {small: {tag: tag(small), bytes: bytesOf(small) && Array.from(bytesOf(small))},
              large: {tag: tag(large), length: back && back.length,
                      same: !!back && back.length === sent.length && back.every((v, i) => v === sent[i])}};
    })().then((report) => window.ipc.postMessage(JSON.stringify(report)),
               (e) => window.ipc.postMessage(JSON.stringify({error: String(e)})));
  </script>)";
  session.settings.url = "test://localhost/";
  // The first message ends the run: the report, or the transport giving up on the scheme
  // and sending the call itself on the message channel.
  session.finished = [&] { return true; };
  ASSERT_TRUE(session.run(10s)) << "no report; calls seen: " << seen.size();

  auto report = parse(session.messages.at(0));
  // The page's report has no `cmd` member, while a call sent over the message channel does, which
  // tells the two apart.
  ASSERT_FALSE(report.contains("cmd"))
      << "the call fell back to the message channel: " << session.messages.at(0).text.substr(0, 200);
  EXPECT_EQ(json::serialize(report),
            R"({"small":{"tag":"[object ArrayBuffer]","bytes":[0,1,127,128,255]},)"
            R"("large":{"tag":"[object ArrayBuffer]","length":1048576,"same":true}})");
  // The streamed part is evaluated only when the check fails, and then the list has a first
  // element.
  EXPECT_TRUE(refused.empty()) << refused.front();
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& call : seen) {
    EXPECT_EQ(call.cmd, "echo");
    EXPECT_EQ(call.invoke_key, key);
  }
  EXPECT_EQ(seen[0].body, (Bytes{0, 1, 127, 128, 255}));
  ASSERT_TRUE(seen[1].body);
  // The size is enough here, because the page has already compared the returned bytes one by one.
  EXPECT_EQ(seen[1].body->size(), 1u << 20);
}

TEST(GtkBackend, CloseRequestsAskTheObserverAndTheWindowHasItsSize) {
  Session session;
  session.pages["/"] = "<title>Page</title><script>ipc.postMessage('ready')</script>";
  session.settings.url = "test://localhost/";
  int asked = 0;
  bool destroyed = false;
  // What the window manager's close button does: a delete event, not a destroy.
  auto user_closes = [] { gtk_window_close(only_toplevel()); };
  // The second close is posted, not made directly, so the refusal of this first request is
  // complete before the window is asked again.
  session.observer.on_close = [&] {
    // The first request is refused; the window must stay and ask again next time.
    if (++asked == 1) session.loop().post(user_closes);
    // With asked at 1 this is false and the window stays; at 2 it is true and the window goes.
    return asked > 1;
  };
  session.observer.on_destroyed = [&] {
    destroyed = true;
    session.loop().quit();
  };
  session.on_message = [&](const Message& message) {
    if (message.text != "ready") return;
    // The page has a title of its own, which must not replace the configured one. The config names
    // no size either, so the next line checks the default.
    EXPECT_EQ(session.window().title(), "Backend test");
    EXPECT_EQ(session.window().inner_size(), (platform::PhysicalSize{800, 600}));
    ASSERT_TRUE(session.webview().evaluate_script("ipc.postMessage('evaluated in ' + document.title)"));
  };
  // Never ends the run itself: the script's answer sets off the first close, and on_destroyed
  // quits the loop once the second is granted.
  session.finished = [&] {
    if (session.messages.back().text.starts_with("evaluated")) session.loop().post(user_closes);
    return false;
  };
  ASSERT_TRUE(session.run());
  EXPECT_EQ(session.messages.back().text, "evaluated in Page");
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(destroyed);
}

TEST(GtkBackend, SizeAndPositionChangesReachTheObserver) {
  Session session;
  session.pages["/"] = "<script>ipc.postMessage('ready')</script>";
  session.settings.url = "test://localhost/";
  session.on_message = [&](const Message&) {
    gtk_window_move(only_toplevel(), 40, 30);
    gtk_window_resize(only_toplevel(), 640, 480);
  };
  // Either change may be reported first, so the loop goes on until one of each has been seen.
  session.observer.on_change = [&] {
    if (!session.observer.sizes.empty() && !session.observer.positions.empty()) session.loop().quit();
  };
  ASSERT_TRUE(session.run());
  // A list of exactly one entry also means that the window's starting size was not reported as a
  // change.
  EXPECT_EQ(session.observer.sizes, (std::vector<platform::PhysicalSize>{{640, 480}}));
  EXPECT_EQ(session.observer.positions, (std::vector<platform::PhysicalPosition>{{40, 30}}));
  EXPECT_EQ(session.window().inner_size(), (platform::PhysicalSize{640, 480}));
}

TEST(GtkBackend, MediaSettingsAreSetExplicitly) {
  Session session;
  session.pages["/"] = "<script>ipc.postMessage('loaded')</script>";
  session.settings.url = "test://localhost/";
  session.finished = [] { return true; };
  ASSERT_TRUE(session.run());

  // The session still owns the view after the loop has ended, so its WebKit settings can be read
  // here.
  WebKitSettings* settings = webkit_web_view_get_settings(only_web_view());
  EXPECT_TRUE(webkit_settings_get_enable_webrtc(settings));
  EXPECT_TRUE(webkit_settings_get_enable_media_stream(settings));
  EXPECT_TRUE(webkit_settings_get_enable_mediasource(settings));
  EXPECT_TRUE(webkit_settings_get_enable_media_capabilities(settings));
  EXPECT_FALSE(webkit_settings_get_enable_encrypted_media(settings));
  EXPECT_TRUE(webkit_settings_get_enable_webgl(settings));
  EXPECT_TRUE(webkit_settings_get_enable_webaudio(settings));
  EXPECT_FALSE(webkit_settings_get_enable_mock_capture_devices(settings));
  // Chosen from the display's GL renderer: under Xvfb Mesa's software one, never composited.
  auto renderer = platform::gtk::display_gl_renderer();
  ASSERT_TRUE(renderer) << "no GL context on the display";
  // The expected policy is worked out from the renderer found, so the check holds on software and
  // hardware displays alike.
  EXPECT_EQ(webkit_settings_get_hardware_acceleration_policy(settings),
            window::compositing_for(*renderer) == window::Compositing::Composited
                ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER)
      << *renderer;
  std::cout << "GL renderer of the display: " << *renderer << "\n";
}

TEST(GtkBackend, TheEnginesOwnCompositingSwitchesLeaveThePolicyToTheEngine) {
  // Set to "1", either variable must leave the choice empty; set to "0" it counts as not set. Each
  // is removed again at the end of its turn, so the next name is tried alone and later tests do
  // not inherit it.
  for (const char* name : {"WEBKIT_DISABLE_COMPOSITING_MODE", "WEBKIT_FORCE_COMPOSITING_MODE"}) {
    setenv(name, "1", 1);
    EXPECT_FALSE(platform::gtk::chosen_acceleration_policy()) << name;
    setenv(name, "0", 1);
    EXPECT_TRUE(platform::gtk::chosen_acceleration_policy()) << name << "=0";
    unsetenv(name);
  }
}

TEST(GtkBackend, LoopRunsTasksInPostingOrderAndRethrowsWhatATaskThrew) {
  auto platform = platform::create_platform();
  auto loop = platform->create_event_loop();
  ASSERT_TRUE(loop);
  std::vector<int> order;
  std::vector<std::thread> posters;
  (*loop)->run([&] {
    EXPECT_TRUE((*loop)->on_loop_thread());
    posters.emplace_back([&] {
      EXPECT_FALSE((*loop)->on_loop_thread());
      // `order` needs no lock, as the tasks that fill it run on the loop's thread. The quit is
      // posted last from the same thread, so if it overtook a number the list would come out
      // short.
      for (int i = 0; i < 200; ++i) (*loop)->post([&order, i] { order.push_back(i); });
      (*loop)->post([&] { (*loop)->quit(); });
    });
  });
  // The poster may still be returning from its last post when the loop ends, so it is joined
  // before the results are compared.
  for (auto& thread : posters) thread.join();
  std::vector<int> expected(200);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(order, expected);

  auto second = platform->create_event_loop();
  ASSERT_TRUE(second);
  bool after = false;
  // The throw comes from a posted task, not from the start callback, so the loop has to carry it
  // out through run(). The task queued behind it must not run any more.
  EXPECT_THROW((*second)->run([&] {
    (*second)->post([] { throw std::runtime_error("boom"); });
    (*second)->post([&] { after = true; });
  }),
               std::runtime_error);
  EXPECT_FALSE(after);
}

}  // namespace
}  // namespace valdrun
