// The web view glue over a fake runtime: what the runtime is asked, in which order and with
// which settings; how scheme requests reach the core and late answers come back; messages
// and their senders. The real runtime is not needed (and not installed under Wine).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "platform/win32/message_loop.hpp"
#include "platform/win32/webview.hpp"
#include "platform/win32/win32_platform.hpp"
#include "platform/win32/window.hpp"
#include "win32/main_window.hpp"

namespace valdrun::platform::win32 {
namespace {

// When a fake answers a creation request: at once, on a later turn of the loop, or never
// with success (a failure text).
enum class When { Now, Later };

// The single log that the fakes write to and the tests read. The fakes hold it by reference, so it
// stays readable after a view is gone. The handlers below are stored as the code under test
// registers them, and a test calls them directly to play the runtime. A second creation overwrites
// them, so they belong to the view made last.
struct Recorder {
  std::vector<std::string> calls;
  // Later needs loop to be set, because the answer is posted through it; Now never touches the
  // loop.
  When when = When::Later;
  std::optional<std::string> environment_failure;
  std::optional<std::string> view_failure;
  engine::RequestHandler requests;
  engine::MessageHandler messages;
  std::function<bool(unsigned)> keys;
  std::function<void()> new_document;
  std::function<void(engine::View::Failure)> process_failed;
  std::function<engine::PermissionAnswer(const engine::PermissionRequest&)> permission;
  // The completions of the document scripts not yet reported (When::Later: the test runs them).
  std::vector<std::function<void()>> scripts_to_add;
  // Read only under When::Later. When false, the reports pile up in scripts_to_add until the test
  // runs them itself.
  bool scripts_answer_themselves = true;
  std::function<void()> script_held;  // called as each script is held back
  // The thread is sampled inside complete(), so a test can tell where an answer was handed over
  // and not just that it arrived.
  struct Completed {
    SchemeResponse response;
    bool on_loop_thread;
  };
  std::vector<Completed> completed;
  // Gets one entry per destroyed deferral, so its size also counts how many requests have been let
  // go.
  std::vector<bool> released_on_loop_thread;
  int released_without_response = 0;
  bool close_when_view_asked = false;
  MessageLoop* loop = nullptr;

  // Delivers a success or a failure by the same route, so both timings can be tried for either
  // outcome. With Now, done runs inside the caller's own call, before the creation request has
  // returned.
  template <typename T>
  void answer(engine::Created<T> done, Result<std::unique_ptr<T>> result) {
    if (when == When::Now) return done(std::move(result));
    // The result owns a unique_ptr and cannot be copied. Keeping it behind a shared_ptr means the
    // posted lambda does not become move-only because of it, and lets a non-mutable lambda move
    // the result out. The lambda is good for one run, as the result is empty of its object
    // afterwards.
    auto shared = std::make_shared<Result<std::unique_ptr<T>>>(std::move(result));
    loop->post([done = std::move(done), shared] { done(std::move(*shared)); });
  }
};

// Stands for one open request. Ownership goes to the request handler, and the destructor is the
// witness: it notes on which thread the last owner let go and whether a response had been given by
// then.
class FakeDeferral final : public engine::Deferral {
 public:
  FakeDeferral(Recorder& runtime, MessageLoop& loop) : runtime_(runtime), loop_(loop) {}
  // The runtime sends a request whose deferral goes uncompleted on to the network.
  ~FakeDeferral() override {
    runtime_.released_on_loop_thread.push_back(loop_.on_loop_thread());
    if (!completed_) ++runtime_.released_without_response;
  }
  void complete(SchemeResponse response) override {
    // Set so that the destructor does not count this request as released without a response.
    completed_ = true;
    runtime_.completed.push_back({std::move(response), loop_.on_loop_thread()});
  }

 private:
  Recorder& runtime_;
  MessageLoop& loop_;
  bool completed_ = false;
};

// Turns each call into one line of text in the recorder and reports success, so a creation that
// fails in these tests fails for another reason than a set-up step. The methods taking a handler
// also store it in the recorder for the tests to fire.
class FakeView final : public engine::View {
 public:
  explicit FakeView(Recorder& runtime) : r_(runtime) {}
  Result<> set_bounds(PhysicalSize size) override {
    return log("bounds " + std::to_string(size.width) + "x" + std::to_string(size.height));
  }
  // The flags print as 0 or 1, so one string comparison pins all seven settings at once.
  Result<> apply(const engine::ViewSettings& s) override {
    return log("settings status_bar=" + std::to_string(s.status_bar) +
               " context_menu=" + std::to_string(s.default_context_menu) +
               " zoom=" + std::to_string(s.zoom_control) + " devtools=" + std::to_string(s.devtools) +
               " browser_keys=" + std::to_string(s.browser_keys) + " pinch_zoom=" + std::to_string(s.pinch_zoom) +
               " swipe=" + std::to_string(s.swipe_navigation));
  }
  Result<> add_request_filter(const std::string& pattern) override { return log("filter " + pattern); }
  Result<> on_request(engine::RequestHandler handler) override {
    r_.requests = std::move(handler);
    return log("on_request");
  }
  Result<> add_document_script(const std::string& script, std::function<void(Result<>)> added) override {
    // The long window.ipc source is logged under a short name, which keeps the expected call lists
    // readable; other scripts are logged as their own text.
    std::string name = script == ipc_script() ? std::string("(window.ipc)") : script;
    // The report reaches the recorder through this view, so a held or posted report may only run
    // while the view is alive.
    auto report = [this, name, added = std::move(added)] {
      // Logged before added runs: if that completion is what starts the navigation, "navigate"
      // still lands after this entry in the log.
      r_.calls.push_back("script added " + name);
      added({});
    };
    // The script is logged before it is reported, so both timings give "script x" ahead of "script
    // added x". In the branches below the report runs on a later turn, which allows the logging to
    // come last.
    if (r_.when == When::Now) {
      log("script " + name);
      report();
      return {};
    }
    if (r_.scripts_answer_themselves) {
      r_.loop->post(report);
    } else {
      r_.scripts_to_add.push_back(report);
      // Runs while the caller is still inside add_document_script, before this script's own
      // "script" entry is logged. A hook should therefore post its work to the loop and not run
      // the held reports on the spot.
      if (r_.script_held) r_.script_held();
    }
    return log("script " + name);
  }
  Result<> on_message(engine::MessageHandler handler) override {
    r_.messages = std::move(handler);
    return log("on_message");
  }
  Result<> on_new_document(std::function<void()> handler) override {
    r_.new_document = std::move(handler);
    return log("on_new_document");
  }
  Result<> on_accelerator_key(std::function<bool(unsigned)> handler) override {
    r_.keys = std::move(handler);
    return log("on_key");
  }
  Result<> on_process_failed(std::function<void(Failure)> handler) override {
    r_.process_failed = std::move(handler);
    return log("on_process_failed");
  }
  Result<> on_permission(std::function<engine::PermissionAnswer(const engine::PermissionRequest&)> handler) override {
    r_.permission = std::move(handler);
    return log("on_permission");
  }
  Result<> refuse_new_windows() override { return log("refuse new windows"); }
  Result<> set_visible(bool visible) override { return log("visible " + std::to_string(visible)); }
  Result<> navigate(const std::string& url) override { return log("navigate " + url); }
  Result<> reload() override { return log("reload"); }
  Result<> execute_script(const std::string& script) override { return log("execute " + script); }
  Result<> focus() override { return log("focus"); }
  Result<> parent_moved() override { return log("parent moved"); }

 private:
  Result<> log(std::string call) {
    r_.calls.push_back(std::move(call));
    return {};
  }
  Recorder& r_;
};

class FakeEnvironment final : public engine::Environment {
 public:
  explicit FakeEnvironment(Recorder& runtime) : r_(runtime) {}
  void create_view(HWND__* parent, engine::Created<engine::View> done) override {
    // IsWindow is asked at the moment of the call, so the entry shows whether the parent was still
    // a live window when the view was requested.
    r_.calls.push_back(std::string("controller ") + (IsWindow(parent) ? "in window" : "no window"));
    // Posted and not sent: the close is handled on a later turn of the loop, while the creation is
    // waiting for the view, and not inside this call.
    if (r_.close_when_view_asked) PostMessageW(parent, WM_CLOSE, 0, 0);
    if (r_.view_failure) return r_.answer<engine::View>(std::move(done), std::unexpected(*r_.view_failure));
    r_.answer<engine::View>(std::move(done), std::make_unique<FakeView>(r_));
  }

 private:
  Recorder& r_;
};

class FakeRuntime final : public engine::Runtime {
 public:
  explicit FakeRuntime(Recorder& runtime) : r_(runtime) {}
  void create_environment(const engine::EnvironmentOptions& options,
                          engine::Created<engine::Environment> done) override {
    // Logged ahead of the failure check, so a failing environment still leaves exactly one entry,
    // which the failure test counts.
    r_.calls.push_back("environment " + (options.data_folder ? options.data_folder->string() : "(none)") +
                       " | " + options.browser_args);
    if (r_.environment_failure)
      return r_.answer<engine::Environment>(std::move(done), std::unexpected(*r_.environment_failure));
    r_.answer<engine::Environment>(std::move(done), std::make_unique<FakeEnvironment>(r_));
  }

 private:
  Recorder& r_;
};

// A scheme call as the core would hold it. As long as respond is kept the call counts as still
// running; setting it to nullptr plays a core that drops the call without answering.
struct Served {
  std::string scheme;
  SchemeRequest request;
  SchemeResponder respond;
};

// Each test gets a real message loop and a real window, with only the runtime faked. Tests drive
// the glue from both ends: through the handlers kept in runtime_ as the runtime, and through
// served_ as the core.
class Win32WebViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = platform_.create_event_loop();
    ASSERT_TRUE(made);
    // The platform hands its loop out under a more general type. The tests need the concrete one
    // for post, quit and on_loop_thread, and release() passes the ownership on to loop_.
    loop_.reset(static_cast<MessageLoop*>(made->release()));
    runtime_.loop = loop_.get();
    auto window = Win32Window::create(main_window(), config::Icon{});
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use window_
    // and loop_ unchecked.
    ASSERT_TRUE(window) << window.error();
    window_ = std::move(*window);
  }

  // Builds a fresh set on every call, so a test can alter one field before creating. The handlers
  // capture the fixture and record into it. is_local_page is left unset here; the permission test
  // supplies it.
  WebViewSettings settings() {
    WebViewSettings s;
    s.label = "main";
    s.data_folder = std::filesystem::path("C:\\Users\\me\\AppData\\Local\\com.valdrun.app");
    s.browser_args = "--disable-features=msWebOOUI --autoplay-policy=no-user-gesture-required";
    s.document_scripts = {"first()", "second()"};
    for (const char* scheme : {"ipc", "host"}) {
      // Capturing the scheme pointer by value is enough, since it points to a string literal that
      // outlives the handler.
      s.schemes.emplace_back(scheme, [this, scheme](SchemeRequest request, SchemeResponder respond) {
        served_.push_back({scheme, std::move(request), std::move(respond)});
      });
    }
    s.on_message = [this](std::string message, std::string source) {
      messages_.emplace_back(std::move(message), std::move(source));
    };
    s.on_new_document = [this] { ++new_documents_; };
    s.url = "https://play.valdrun.com/yun.html?pub_id=valdrun_orbis";
    return s;
  }

  // Uses the fixture's window each time. Tests that close the window during creation make their
  // own and call Win32WebView::create directly, which leaves window_ intact.
  Result<std::unique_ptr<Win32WebView>> create(WebViewSettings s) {
    return Win32WebView::create(fake_, *loop_, *window_, std::move(s));
  }

  // Dispatches messages by hand until done() holds or the limit passes. Running out of time is not
  // reported, so callers check the outcome afterwards. With a condition that is never true it
  // simply runs the loop for the whole limit, which is how tests show that nothing more arrives.
  void pump_until(const std::function<bool()>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    loop_->post([] {});
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
      // PeekMessageW returns at once on an empty queue, so without this pause the wait would spin
      // a core.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // The order matters: members are built top to bottom and destroyed in reverse. runtime_ must
  // exist before fake_, which keeps a reference to it, and the kept responders in served_ go
  // before the window and the loop.
  Win32Platform platform_;
  std::unique_ptr<MessageLoop> loop_;
  std::unique_ptr<Win32Window> window_;
  Recorder runtime_;
  FakeRuntime fake_{runtime_};
  std::vector<Served> served_;
  std::vector<std::pair<std::string, std::string>> messages_;
  int new_documents_ = 0;
};

TEST_F(Win32WebViewTest, SetsTheViewUpInOrderWithTheProgramsSettings) {
  for (When when : {When::Now, When::Later}) {
    // The view of the round before was local to the loop body and is already gone, so nothing of
    // it can enter the new round's log.
    runtime_.calls.clear();
    runtime_.when = when;
    auto webview = create(settings());
    ASSERT_TRUE(webview) << webview.error();
    auto size = window_->inner_size();
    std::vector<std::string> expected = {
        "environment C:\\Users\\me\\AppData\\Local\\com.valdrun.app | "
        "--disable-features=msWebOOUI --autoplay-policy=no-user-gesture-required",
        "controller in window",
        "bounds " + std::to_string(size.width) + "x" + std::to_string(size.height),
        "settings status_bar=0 context_menu=1 zoom=0 devtools=0 browser_keys=0 pinch_zoom=0 swipe=0",
        "filter http://ipc.localhost/*",
        "filter http://host.localhost/*",
        "on_request",
        "script (window.ipc)",
        "script first()",
        "script second()",
        "on_message",
        "on_new_document",
        "on_process_failed",
        "on_permission",
        "refuse new windows",
        "on_key",
        "navigate https://play.valdrun.com/yun.html?pub_id=valdrun_orbis",
    };
    // The page has the keyboard from the start when the window is the active one.
    if (GetActiveWindow() == window_->hwnd()) expected.push_back("focus");
    // The reports fall in different places for the two timings: right after each script with Now,
    // in later turns of the loop with Later. They are left out here so that one expected list
    // serves both rounds, and are checked separately below.
    std::vector<std::string> calls;
    std::ranges::copy_if(runtime_.calls, std::back_inserter(calls),
                         [](const std::string& call) { return !call.starts_with("script added "); });
    EXPECT_EQ(calls, expected);
    // The first document starts only once the runtime holds every script.
    auto navigate = std::ranges::find_if(runtime_.calls, [](const auto& c) { return c.starts_with("navigate "); });
    // Were the report missing, this would be the end iterator, which is not less than the
    // navigation's position, so the comparison below would fail as it should.
    auto last_added = std::ranges::find(runtime_.calls, "script added second()");
    EXPECT_LT(last_added, navigate);
    // Three reports: the window.ipc script plus the two from settings().
    EXPECT_EQ(std::ranges::count_if(runtime_.calls, [](const auto& c) { return c.starts_with("script added "); }), 3);
  }
}

TEST_F(Win32WebViewTest, TheFirstDocumentWaitsUntilTheRuntimeHoldsEveryScript) {
  runtime_.scripts_answer_themselves = false;
  // Starts as true so that the test fails if the posted check below never runs.
  bool navigated_early = true;
  // Once all are held, the loop reports them in place one after another, inside the
  // creation's wait.
  runtime_.script_held = [&] {
    // The hook is called after each script is stored: it returns at sizes 1 and 2 and acts at 3.
    if (runtime_.scripts_to_add.size() < 3) return;
    // Posting lets the third add_document_script call return before its completion runs. It also
    // proves that the creation keeps the loop turning while it waits, since this callback would
    // otherwise never run.
    loop_->post([&] {
      runtime_.scripts_to_add[0]();
      runtime_.scripts_to_add[1]();
      // Taken with two of the three scripts reported, the last moment at which starting the
      // document would be too early.
      navigated_early = std::ranges::any_of(runtime_.calls, [](const auto& c) { return c.starts_with("navigate "); });
      runtime_.scripts_to_add[2]();
    });
  };
  auto webview = create(settings());
  ASSERT_TRUE(webview) << webview.error();
  EXPECT_FALSE(navigated_early);
  EXPECT_TRUE(std::ranges::any_of(runtime_.calls, [](const auto& c) { return c.starts_with("navigate "); }));

  // Closed while the runtime still takes the scripts: no document is started.
  runtime_.calls.clear();
  runtime_.scripts_to_add.clear();
  // A window of its own, because it gets closed; the first view still lives on window_.
  auto window = Win32Window::create(main_window(), config::Icon{});
  ASSERT_TRUE(window);
  HWND hwnd = (*window)->hwnd();
  runtime_.script_held = [&] {
    // No report is run this time, so the creation can end only through the close. The message is
    // posted once the third script is held, which puts the close inside the wait for the scripts.
    if (runtime_.scripts_to_add.size() == 3) PostMessageW(hwnd, WM_CLOSE, 0, 0);
  };
  auto closed = Win32WebView::create(fake_, *loop_, **window, settings());
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), "the window was closed while the web view was being created");
  EXPECT_FALSE(std::ranges::any_of(runtime_.calls, [](const auto& c) { return c.starts_with("navigate "); }));
}

TEST_F(Win32WebViewTest, WindowIpcIsTheFirstScriptAndSendsThroughTheRuntimesOwnFunction) {
  // The script is checked as text, because there is no page here to run it in.
  const std::string& script = ipc_script();
  // What it captures before the page runs, and what it defines.
  for (const char* part : {"window.chrome.webview", "Function.prototype.bind.call(webview.postMessage, webview)",
                           "var text = String", "Object.defineProperty(window, \"ipc\"", "Object.freeze("})
    EXPECT_NE(script.find(part), std::string::npos) << part;
  ASSERT_TRUE(create(settings()));
  // The prefix matches "script added" entries too. That does no harm, since a script's own entry
  // is logged before its report.
  auto first = std::ranges::find_if(runtime_.calls, [](const auto& c) { return c.starts_with("script "); });
  ASSERT_NE(first, runtime_.calls.end());
  EXPECT_EQ(*first, "script (window.ipc)");
}

TEST_F(Win32WebViewTest, NoProfileFolderLeavesTheRuntimeItsOwn) {
  auto s = settings();
  s.data_folder.reset();
  ASSERT_TRUE(create(std::move(s)));
  // The environment is the first thing asked for, so its entry is at the front of the log; the
  // fake writes "(none)" when the optional folder is empty.
  EXPECT_TRUE(runtime_.calls.front().starts_with("environment (none) | "));
}

TEST_F(Win32WebViewTest, CreationFailuresAreTheRuntimesTextAndStopTheSetUp) {
  for (When when : {When::Now, When::Later}) {
    // Replaces the whole recorder in place, which clears the log and the handlers, and the fakes
    // see the new contents through their reference. The loop has to be passed again, since a null
    // one would break the posted answers of When::Later.
    runtime_ =
        Recorder{.when = when, .environment_failure = "WebView2 error: File not found.", .loop = loop_.get()};
    auto failed = create(settings());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "WebView2 error: File not found.");
    EXPECT_EQ(runtime_.calls.size(), 1u);

    runtime_ =
        Recorder{.when = when, .view_failure = "WebView2 error: Access is denied.", .loop = loop_.get()};
    failed = create(settings());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "WebView2 error: Access is denied.");
    // The two entries are the environment and the controller. No "bounds" follows, so the set-up
    // stopped at the failed view.
    EXPECT_EQ(runtime_.calls.size(), 2u);
  }
}

TEST_F(Win32WebViewTest, TheViewFollowsTheWindowsClientArea) {
  auto webview = create(settings());
  ASSERT_TRUE(webview);
  RECT frame{};
  GetWindowRect(window_->hwnd(), &frame);
  // The size messages are delivered before SetWindowPos returns to the window's own thread, so the
  // new bounds are in the log without pumping.
  SetWindowPos(window_->hwnd(), nullptr, 0, 0, frame.right - frame.left + 100, frame.bottom - frame.top + 50,
               SWP_NOMOVE | SWP_NOZORDER);
  // The sum above is the outer frame, while the view must get the client area, so the expected
  // size is read back from the window.
  auto size = window_->inner_size();
  EXPECT_EQ(runtime_.calls.back(),
            "bounds " + std::to_string(size.width) + "x" + std::to_string(size.height));
  ASSERT_TRUE((*webview)->evaluate_script("go()"));
  EXPECT_EQ(runtime_.calls.back(), "execute go()");
}

TEST_F(Win32WebViewTest, SchemeRequestsReachTheirHandlerAndLateAnswersReturnOnTheLoopThread) {
  auto webview = create(settings());
  ASSERT_TRUE(webview);
  ASSERT_TRUE(runtime_.requests);

  engine::Request call{.method = "POST", .uri = "http://ipc.localhost/plugin%3Aapp%7Cversion?x=1"};
  call.headers.add("Origin", "https://play.valdrun.com");
  call.body = to_bytes("{}");
  // The test plays the runtime here: it calls the stored handler on the loop thread and gives the
  // deferral away.
  runtime_.requests(std::move(call), std::make_unique<FakeDeferral>(runtime_, *loop_));
  runtime_.requests(engine::Request{.method = "GET", .uri = "http://host.localhost"},
                    std::make_unique<FakeDeferral>(runtime_, *loop_));
  // Another origin that merely begins like ours is not ours (and is ended, not passed on).
  runtime_.requests(engine::Request{.method = "GET", .uri = "http://ipc.localhost.example.com/x"},
                    std::make_unique<FakeDeferral>(runtime_, *loop_));
  // Only the third request is finished at this point, without any turn of the loop. The first two
  // wait for their handlers to answer.
  ASSERT_EQ(runtime_.completed.size(), 1u);
  EXPECT_EQ(runtime_.completed[0].response.status, 500);
  runtime_.completed.clear();

  ASSERT_EQ(served_.size(), 2u);
  EXPECT_EQ(served_[0].scheme, "ipc");
  EXPECT_EQ(served_[0].request.method, "POST");
  // The path reaches the handler with its escapes undecoded and its query attached:
  // "/plugin%3Aapp%7Cversion?x=1". The second request's address ends after the host and arrives as
  // "/".
  EXPECT_EQ(served_[0].request.path, "/plugin%3Aapp%7Cversion?x=1");
  // Added as "Origin" and looked up as "origin": header names are matched without regard to case.
  EXPECT_EQ(served_[0].request.headers.get("origin"), "https://play.valdrun.com");
  EXPECT_EQ(served_[0].request.body, to_bytes("{}"));
  EXPECT_EQ(served_[1].scheme, "host");
  EXPECT_EQ(served_[1].request.path, "/");

  // The answer comes later, from a worker; the runtime only takes it on the loop thread.
  SchemeResponse response;
  response.status = 200;
  response.headers.add("Content-Type", "application/json");
  // 1 << 20 is 1,048,576 bytes; the size is compared after the hop between threads to show that a
  // large body arrives whole.
  response.body = Bytes(1 << 20, std::uint8_t{'x'});
  std::thread worker([respond = served_[0].respond, response] { respond(response); });
  // Joining first makes the next check meaningful: respond has returned on the worker, yet nothing
  // may be completed until the loop turns.
  worker.join();
  EXPECT_TRUE(runtime_.completed.empty()) << "completed on the worker";
  pump_until([&] { return !runtime_.completed.empty(); });
  ASSERT_EQ(runtime_.completed.size(), 1u);
  EXPECT_TRUE(runtime_.completed[0].on_loop_thread);
  EXPECT_EQ(runtime_.completed[0].response.status, 200);
  EXPECT_EQ(runtime_.completed[0].response.body.size(), std::size_t{1} << 20);

  // An answer given on the loop thread goes straight through.
  served_[1].respond(SchemeResponse{.status = 500});
  // There is no pump between the answer and this check, so the answer must have been completed
  // within the respond call itself.
  ASSERT_EQ(runtime_.completed.size(), 2u);
  EXPECT_EQ(runtime_.completed[1].response.status, 500);
}

TEST_F(Win32WebViewTest, AnAnswerAfterTheViewWentIsDropped) {
  auto webview = create(settings());
  ASSERT_TRUE(webview);
  runtime_.requests(engine::Request{.method = "POST", .uri = "http://ipc.localhost/greet"},
                    std::make_unique<FakeDeferral>(runtime_, *loop_));
  ASSERT_EQ(served_.size(), 1u);
  webview->reset();
  ASSERT_EQ(runtime_.completed.size(), 1u) << "the view ends what is open as it goes";
  EXPECT_EQ(runtime_.completed[0].response.status, 500);
  // The responder outlives the view it belonged to, and calling it then must have no effect, even
  // from another thread.
  std::thread([respond = served_[0].respond] { respond(SchemeResponse{}); }).join();
  // Gives an answer that was wrongly posted 200 ms to show up before the count is checked again.
  pump_until([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(runtime_.completed.size(), 1u);
}

TEST_F(Win32WebViewTest, TheRuntimesRequestObjectsAreOnlyTouchedOnTheLoopThread) {
  auto webview = create(settings());
  ASSERT_TRUE(webview);
  auto request = [&] {
    runtime_.requests(engine::Request{.method = "POST", .uri = "http://ipc.localhost/greet"},
                      std::make_unique<FakeDeferral>(runtime_, *loop_));
  };
  request();
  request();
  ASSERT_EQ(served_.size(), 2u);

  // An answer from a worker after the loop stopped is not carried over; the view ends what
  // is left when it goes, on its own thread, each with a response.
  loop_->quit();
  // The responder is moved into the thread and cleared there, so the test's last hold on it ends
  // on the worker. If that released the runtime's object, the deferral would record a false entry.
  std::thread([respond = std::move(served_[1].respond)]() mutable {
    respond(SchemeResponse{.status = 200});
    respond = nullptr;
  }).join();
  // The other call is let go on a worker without an answer, the second way in which a release
  // could happen on the wrong thread.
  std::thread([respond = std::move(served_[0].respond)]() mutable { respond = nullptr; }).join();
  EXPECT_TRUE(runtime_.released_on_loop_thread.empty());
  webview->reset();
  EXPECT_EQ(runtime_.released_on_loop_thread, (std::vector<bool>{true, true}));
  ASSERT_EQ(runtime_.completed.size(), 2u);
  for (const auto& completed : runtime_.completed) {
    EXPECT_TRUE(completed.on_loop_thread);
    // Both end with 500, including the call answered with 200: that answer came after quit() and
    // was not carried over.
    EXPECT_EQ(completed.response.status, 500);
  }
  EXPECT_EQ(runtime_.released_without_response, 0);
}

// A call the core leaves unanswered (a wrong invoke key) must not reach the network: the
// runtime sends an uncompleted request on, and the custom origin resolves to loopback.
TEST_F(Win32WebViewTest, DroppedCallsStayOpenUntilTheirDocumentGoesAndEndWithAResponse) {
  auto webview = create(settings());
  ASSERT_TRUE(webview);
  auto request = [&] {
    runtime_.requests(engine::Request{.method = "POST", .uri = "http://ipc.localhost/greet"},
                      std::make_unique<FakeDeferral>(runtime_, *loop_));
  };
  request();  // dropped on a worker
  request();  // still running when the document goes
  request();  // dropped on the loop thread
  ASSERT_EQ(served_.size(), 3u);
  std::thread([respond = std::move(served_[0].respond)]() mutable { respond = nullptr; }).join();
  // Clearing the responder on the loop thread must not end the call at once either, although no
  // hop between threads is needed here.
  served_[2].respond = nullptr;
  pump_until([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_TRUE(runtime_.released_on_loop_thread.empty()) << "the page's promise stays pending";
  EXPECT_TRUE(runtime_.completed.empty());

  runtime_.new_document();
  // Calls 0 and 2 were dropped and end now. Call 1 still has its responder in served_, so it stays
  // open.
  ASSERT_EQ(runtime_.completed.size(), 2u) << "the dropped calls of the old document end with it";
  for (const auto& completed : runtime_.completed) {
    EXPECT_EQ(completed.response.status, 500);
    EXPECT_EQ(std::string(completed.response.body.begin(), completed.response.body.end()), "the call was dropped");
  }
  EXPECT_EQ(runtime_.released_without_response, 0);

  // A call still running then is answered as it would have been; one the core drops
  // afterwards has no document left to wait for it and ends at once.
  served_[1].respond(SchemeResponse{.status = 200});
  ASSERT_EQ(runtime_.completed.size(), 3u);
  EXPECT_EQ(runtime_.completed[2].response.status, 200);
  request();
  // The document goes while call 3 is still held. The drop that follows happens on the loop thread
  // and ends the call with no pump in between.
  runtime_.new_document();
  served_[3].respond = nullptr;
  ASSERT_EQ(runtime_.completed.size(), 4u);
  EXPECT_EQ(runtime_.completed[3].response.status, 500);

  // A page that floods the host with calls it drops holds no more than the bound open: the
  // oldest ends first, with the same response.
  runtime_.completed.clear();
  // With N for kUnansweredRequestsKept, the first N dropped calls stay open, and numbers N+1 and
  // N+2 each push one out. That gives the 2 completions checked below.
  for (std::size_t i = 0; i < kUnansweredRequestsKept + 2; ++i) {
    request();
    served_.back().respond = nullptr;
  }
  ASSERT_EQ(runtime_.completed.size(), 2u);
  EXPECT_EQ(runtime_.completed[0].response.status, 500);
  runtime_.new_document();
  // The N calls still open end with the document: 2 + N in all. The request to a foreign origin
  // further down ends by itself and makes it N + 3.
  EXPECT_EQ(runtime_.completed.size(), kUnansweredRequestsKept + 2);

  // A request to our origins that is not a scheme's own is not passed on either.
  runtime_.requests(engine::Request{.method = "GET", .uri = "http://ipc.localhostx/"},
                    std::make_unique<FakeDeferral>(runtime_, *loop_));
  EXPECT_EQ(runtime_.completed.size(), kUnansweredRequestsKept + 3);
  EXPECT_EQ(runtime_.released_without_response, 0);
}

TEST_F(Win32WebViewTest, TheViewTakesTheKeyboardOnActivationAndHearsTheWindowMove) {
  auto webview = create(settings());
  ASSERT_TRUE(webview);
  runtime_.calls.clear();
  // SendMessageW to a window of the same thread runs its procedure directly, so the log can be
  // checked right after each call.
  SendMessageW(window_->hwnd(), WM_ACTIVATE, WA_INACTIVE, 0);
  EXPECT_TRUE(runtime_.calls.empty()) << "losing the focus moves nothing";
  SendMessageW(window_->hwnd(), WM_ACTIVATE, WA_ACTIVE, 0);
  EXPECT_EQ(runtime_.calls, std::vector<std::string>{"focus"});
  // The high word of WM_ACTIVATE's wParam is non-zero when the window is minimised. The activation
  // itself looks the same as the one before, so only that word may hold the focus back.
  SendMessageW(window_->hwnd(), WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, 1), 0);
  EXPECT_EQ(runtime_.calls.size(), 1u) << "a minimised window keeps the keyboard to itself";
  RECT frame{};
  GetWindowRect(window_->hwnd(), &frame);
  // Position only: the size is kept, so no new bounds are mixed in, and SWP_NOACTIVATE keeps a
  // "focus" entry from following the move.
  SetWindowPos(window_->hwnd(), nullptr, frame.left + 30, frame.top + 20, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  EXPECT_EQ(runtime_.calls.back(), "parent moved");
}

TEST_F(Win32WebViewTest, ADeadRendererReloadsThePageAHungOneIsWaitedForAndADeadBrowserEndsTheLoop) {
  auto webview = create(settings());
  ASSERT_TRUE(webview);
  ASSERT_TRUE(runtime_.process_failed);
  runtime_.calls.clear();
  // Two reports in quick succession are far short of the time HangWatch waits for, so neither
  // reloads the page.
  runtime_.process_failed(engine::View::Failure::RendererUnresponsive);
  runtime_.process_failed(engine::View::Failure::RendererUnresponsive);
  EXPECT_TRUE(runtime_.calls.empty()) << "a busy renderer is not reloaded at its first reports";
  runtime_.process_failed(engine::View::Failure::RendererExited);
  EXPECT_EQ(runtime_.calls, std::vector<std::string>{"reload"});
  // The handler returns normally here. The failure is kept by the loop and thrown from run(),
  // where the test picks it up.
  runtime_.process_failed(engine::View::Failure::Browser);
  try {
    loop_->run([] {});
    ADD_FAILURE() << "the loop ran on without a browser";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "the web view's browser process ended");
  }
}

// Feeds made-up times to HangWatch, so half a minute of hanging is tested without waiting. A
// report returns true when the page is to be reloaded.
TEST(HangWatch, ReloadsOnceOnlyAfterTheRendererStayedUnresponsive) {
  using namespace std::chrono_literals;
  using Clock = HangWatch::Clock;
  struct Case {
    const char* name;
    std::vector<Clock::duration> reports;  // since the first
    std::vector<bool> reloads;
  };
  // In the second case the 20 s from 25 s to 45 s exceed the allowed pause, so counting restarts
  // at 45 s: at 70 s only 25 s have passed, at 75 s it is 30 s and the page is reloaded. In the
  // third, the pause from 30 s to 50 s does the same after a reload, and 80 s is again 30 s later.
  std::vector<Case> cases = {
      {"reports every 5 s: reloaded at 30 s, then never again while it hangs",
       {0s, 5s, 10s, 15s, 20s, 25s, 30s, 35s, 40s, 45s},
       {false, false, false, false, false, false, true, false, false, false}},
      {"answering in between (a pause longer than 15 s) starts the count again",
       {0s, 5s, 10s, 15s, 20s, 25s, 45s, 50s, 60s, 70s, 75s},
       {false, false, false, false, false, false, false, false, false, false, true}},
      {"a hang after a reload and a pause counts afresh", {0s, 10s, 20s, 30s, 50s, 60s, 70s, 80s},
       {false, false, false, true, false, false, false, true}},
  };
  for (const auto& c : cases) {
    // A new watch for each case, as it remembers the first and latest reports and whether it has
    // already reloaded.
    HangWatch watch;
    auto start = Clock::now();
    std::vector<bool> got;
    for (auto at : c.reports) got.push_back(watch.unresponsive(start + at));
    EXPECT_EQ(got, c.reloads) << c.name;
  }
  HangWatch watch;
  auto start = Clock::now();
  EXPECT_FALSE(watch.unresponsive(start));
  watch.reset();  // a new document
  EXPECT_FALSE(watch.unresponsive(start + 30s)) << "the count starts again with a new document";
}

TEST_F(Win32WebViewTest, ClosingTheWindowWhileTheRuntimeStartsEndsTheCreationQuietly) {
  for (int step : {0, 1}) {  // while the environment, then the view, is made
    runtime_.calls.clear();
    // Each step needs a new window, since the one before is destroyed by its close.
    auto window = Win32Window::create(main_window(), config::Icon{});
    ASSERT_TRUE(window);
    HWND hwnd = (*window)->hwnd();
    // The user's click on the close button is handled while the runtime answers later.
    if (step == 0) PostMessageW(hwnd, WM_CLOSE, 0, 0);
    // Assigned in both rounds, so step 0 closes the window only through its own message and step 1
    // only when the view is requested.
    runtime_.close_when_view_asked = step == 1;
    auto made = Win32WebView::create(fake_, *loop_, **window, settings());
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), "the window was closed while the web view was being created");
    // Being closed does more than end the creation: the window itself is already destroyed when
    // create returns its error.
    EXPECT_FALSE(IsWindow(hwnd));
    // The answer that comes after all goes at once; nothing of the view is used.
    pump_until([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_TRUE(std::find(runtime_.calls.begin(), runtime_.calls.end(), "navigate "
                          "https://play.valdrun.com/yun.html?pub_id=valdrun_orbis") == runtime_.calls.end());
  }
}

TEST_F(Win32WebViewTest, PageMessagesArriveWithTheirSendersUrl) {
  auto webview = create(settings());
  ASSERT_TRUE(webview);
  ASSERT_TRUE(runtime_.messages);
  runtime_.messages(R"({"cmd":"greet"})", "https://play.valdrun.com/frame.html");
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].first, R"({"cmd":"greet"})");
  EXPECT_EQ(messages_[0].second, "https://play.valdrun.com/frame.html");
}

TEST_F(Win32WebViewTest, KeysTheViewWouldKeepGoToTheMenuBar) {
  auto webview = create(settings());
  ASSERT_TRUE(webview);
  ASSERT_TRUE(runtime_.keys);
  // False tells the runtime that the host did not take the key, so it stays with the page.
  EXPECT_FALSE(runtime_.keys(VK_F5)) << "no menu bar, nothing taken from the page";

  int chosen = 0;
  auto bar = platform_.create_menu();
  MenuItemSetup reload{.text = "Reload", .accelerator = MenuAccelerator{.code = "F5", .label = "F5"}};
  auto item = platform_.create_menu_item(reload, [&] { ++chosen; });
  ASSERT_TRUE(bar && item);
  (*bar)->insert(**item, 0);
  window_->set_menu_bar(bar->get());
  // Clears the thread's table of pressed keys, so a Ctrl, Shift or Alt left over from elsewhere
  // cannot keep the plain F5 accelerator from matching.
  BYTE none[256] = {};
  SetKeyboardState(none);
  // True means that the menu bar has the key and the page does not get it. F6 belongs to no item
  // and is left to the page.
  EXPECT_TRUE(runtime_.keys(VK_F5));
  EXPECT_FALSE(runtime_.keys(VK_F6));
  // The handler's return value says only that the key was taken; the item's action may follow on a
  // later turn of the loop.
  pump_until([&] { return chosen > 0; });
  EXPECT_EQ(chosen, 1);
  // The window was given a bare pointer to the bar and outlives it, so the bar is detached before
  // the local objects are destroyed.
  window_->set_menu_bar(nullptr);
  (*bar)->remove(**item);
}

TEST_F(Win32WebViewTest, EachNewDocumentIsReportedAndAFailingReportEndsTheLoopNotTheRuntimeCall) {
  auto webview = create(settings());
  ASSERT_TRUE(webview);
  ASSERT_TRUE(runtime_.new_document);
  EXPECT_EQ(new_documents_, 0) << "nothing is committed before the runtime says so";
  runtime_.new_document();
  runtime_.new_document();
  EXPECT_EQ(new_documents_, 2);

  // An exception from the core stays out of the runtime's callback and ends the loop.
  auto s = settings();
  s.on_new_document = [] { throw std::runtime_error("listener store broke"); };
  // Creating this view replaces the handler in runtime_, so the next new_document call reaches the
  // throwing callback and not the counting one.
  auto failing = create(std::move(s));
  ASSERT_TRUE(failing);
  EXPECT_NO_THROW(runtime_.new_document());
  // The exception held back from the callback comes out of run(), which gives the program's own
  // thread the chance to deal with it.
  EXPECT_THROW(loop_->run([] {}), std::runtime_error);
}

TEST_F(Win32WebViewTest, MinimisedTheViewIsHiddenAtItsSizeAndShownAgainOnRestore) {
  ShowWindow(window_->hwnd(), SW_SHOWNOACTIVATE);
  auto webview = create(settings());
  ASSERT_TRUE(webview);
  auto size = window_->inner_size();
  runtime_.calls.clear();
  // Carries a client size of 0 by 0. Passed on as bounds it would shrink the view to nothing, so
  // the view is hidden and keeps its size.
  SendMessageW(window_->hwnd(), WM_SIZE, SIZE_MINIMIZED, 0);
  EXPECT_EQ(runtime_.calls, std::vector<std::string>{"visible 0"}) << "not resized to nothing";
  runtime_.calls.clear();
  SendMessageW(window_->hwnd(), WM_SIZE, SIZE_RESTORED, MAKELPARAM(size.width, size.height));
  EXPECT_EQ(runtime_.calls, (std::vector<std::string>{
                                "visible 1", "bounds " + std::to_string(size.width) + "x" + std::to_string(size.height)}));
  runtime_.calls.clear();
  // The view is already visible, so only the bounds are sent; "visible 1" is reserved for the way
  // back from minimised.
  SendMessageW(window_->hwnd(), WM_SIZE, SIZE_MAXIMIZED, MAKELPARAM(size.width + 10, size.height));
  EXPECT_EQ(runtime_.calls, (std::vector<std::string>{"bounds " + std::to_string(size.width + 10) + "x" +
                                                      std::to_string(size.height)}));
}

// Every state a page can reach: the application's page and its frames, a frame of another
// site inside it, a remote page, a page without an origin.
TEST_F(Win32WebViewTest, PermissionsFollowTheHostsRuleWithTheRuntimeAskingForTheApplicationsPage) {
  auto s = settings();
  // The slash at the end belongs to the rule: without it, a host name that merely begins with
  // play.valdrun.com would also pass as local.
  s.is_local_page = [](std::string_view url) { return url.starts_with("https://play.valdrun.com/"); };
  auto webview = create(std::move(s));
  ASSERT_TRUE(webview);
  ASSERT_TRUE(runtime_.permission);
  using engine::Permission;
  using engine::PermissionAnswer;
  const std::string local = "https://play.valdrun.com/yun.html";
  const std::string remote = "https://ads.example.com/";
  struct Case {
    Permission permission;
    std::string requesting, page;
    PermissionAnswer answer;
  };
  // The runtime asks only when both the requesting frame and the page around it are local: remote
  // in local and local in remote are both denied. Permission::Other is denied even to the local
  // page, while Autoplay is allowed even to a remote one.
  std::vector<Case> cases = {
      {Permission::Microphone, local, local, PermissionAnswer::RuntimeAsks},
      {Permission::ClipboardRead, local, local, PermissionAnswer::RuntimeAsks},
      {Permission::Microphone, "https://play.valdrun.com/frame.html", local, PermissionAnswer::RuntimeAsks},
      {Permission::Microphone, remote, local, PermissionAnswer::Deny},
      {Permission::ClipboardRead, remote, local, PermissionAnswer::Deny},
      {Permission::Microphone, remote, remote, PermissionAnswer::Deny},
      {Permission::Microphone, local, remote, PermissionAnswer::Deny},
      {Permission::Microphone, "about:blank", local, PermissionAnswer::Deny},
      {Permission::Microphone, "", "", PermissionAnswer::Deny},
      {Permission::Other, local, local, PermissionAnswer::Deny},
      {Permission::Other, remote, remote, PermissionAnswer::Deny},
      {Permission::Autoplay, remote, remote, PermissionAnswer::Allow},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(runtime_.permission({c.permission, c.requesting, c.page}), c.answer)
        << static_cast<int>(c.permission) << " " << c.requesting << " in " << c.page;
  }

  // Without a rule for local pages nothing is asked.
  auto none = settings();
  // With no rule to tell local pages apart, the same request that was RuntimeAsks above is denied.
  none.is_local_page = nullptr;
  ASSERT_TRUE(create(std::move(none)));
  EXPECT_EQ(runtime_.permission({Permission::Microphone, local, local}), PermissionAnswer::Deny);
}

}  // namespace
}  // namespace valdrun::platform::win32
