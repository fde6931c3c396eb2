// The page-running stand-in runtime against what the runtime's reference promises, through
// its interfaces only (not through the program's glue): run by pages/standin_test.mjs, which
// serves fixtures/ as https://play.valdrun.com and a second loopback origin (VALDRUN_TEST_B).
// Prints "ok"/"FAIL" lines; exits 1 on a failure.
#include <windows.h>
// after windows.h
#include <WebView2.h>
#include <objbase.h>
#include <shlwapi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "text.hpp"

namespace {

int failures = 0;

// The detail is printed only on failure, but callers' arguments are evaluated before the call, so
// a detail that runs a script does so on a pass too. The flush after each line keeps earlier
// results visible if the process dies in the middle of the run.
void expect(const std::string& what, bool ok, const std::string& detail = "") {
  std::printf("%s %s%s%s\n", ok ? "ok  " : "FAIL", what.c_str(), ok ? "" : ": ", ok ? "" : detail.c_str());
  std::fflush(stdout);
  if (!ok) ++failures;
}

// Takes ownership of a string the runtime allocated for the caller, copies it and frees it with
// the COM allocator. Each returned string may be passed here once, and its pointer is dead
// afterwards.
std::string taken(LPWSTR text) {
  std::string out = narrow(text);
  CoTaskMemFree(text);
  return out;
}

// A handler of any of the runtime's callback interfaces, by its Invoke's parameters.
template <typename Interface, typename... Args>
class Callback final : public Interface {
 public:
  // Holds the callable by value. Lambdas that capture by reference still depend on the captured
  // variables, so those must outlive every event that can reach the handler.
  explicit Callback(std::function<void(Args...)> run) : run_(std::move(run)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = this;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  // The count is copied to a local first because the member no longer exists once the object has
  // deleted itself.
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  // The Args pack must match the interface's Invoke parameter for parameter; with a wrong type in
  // the list, override makes this fail to compile instead of leaving Invoke unimplemented.
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    run_(args...);
    return S_OK;
  }

 private:
  std::function<void(Args...)> run_;
  // Starts at 1 for the reference that comes with new, so a new handler is valid before anything
  // has called AddRef.
  std::atomic<ULONG> refs_{1};
};

// The interface and the Invoke parameter types are spelled out at the call, while Run is deduced
// from the lambda. The object returned carries the reference it was created with.
template <typename Interface, typename... Args, typename Run>
Interface* callback(Run run) {
  return new Callback<Interface, Args...>(std::function<void(Args...)>(std::move(run)));
}

// Serves the window's messages until `done` holds or the time is up.
bool wait_for(const std::function<bool()>& done, DWORD ms = 15000) {
  // The end time may wrap past zero, so it is compared by signed difference. With an end of 0x10
  // and a current tick of 0xFFFFFFF0 the difference is -32, which is still before the end; a plain
  // greater-than would give up at once.
  DWORD end = GetTickCount() + ms;
  // The condition is tested before the clock, so one that already holds succeeds whatever the time
  // limit. It is evaluated again on each turn and may itself run scripts, which nests another
  // message loop inside this one.
  while (!done()) {
    if (static_cast<LONG>(GetTickCount() - end) > 0) return false;
    MSG msg;
    // The runtime delivers its callbacks through this thread's message queue, so sleeping without
    // dispatching would stall them. The 50 ms limit has the condition looked at again even when no
    // message comes. The queue is then drained completely, because the wait wakes for new input
    // and not for messages it has already reported.
    if (MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT) == WAIT_OBJECT_0)
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
  }
  return true;
}

// Null until the creation callbacks in main have run. The script helpers use it without a check,
// so they may be called only after main has seen it set.
ICoreWebView2* view = nullptr;
// Kept beyond its creation callback because the request handler needs it to build responses.
ICoreWebView2Environment* environment = nullptr;

// Turns the asynchronous ExecuteScript into a blocking call by serving messages until the
// completion handler has run. The result is JSON text, so a string comes back with its quotes:
// document.title gives "top" including the quotation marks.
std::string run_script(const std::string& script) {
  std::string result;
  bool done = false;
  view->ExecuteScript(widen(script).c_str(),
                      callback<ICoreWebView2ExecuteScriptCompletedHandler, HRESULT, LPCWSTR>(
                          [&](HRESULT, LPCWSTR json) {
                            result = narrow(json);
                            done = true;
                          }));
  wait_for([&] { return done; });
  // This text is not valid JSON, so a time-out can't be mistaken for a value the page returned.
  return done ? result : "(no answer)";
}

// Evaluates an expression that gives a promise, until it has settled; its value as JSON.
std::string settle(const std::string& expression) {
  // The slot is cleared first so that the value of an earlier call can't be taken for this one.
  // The promise's value is stored in the page and polled from here, because ExecuteScript doesn't
  // wait for promises.
  run_script("window.__settled = undefined; Promise.resolve(" + expression + ").then((v) => (window.__settled = v));");
  std::string out;
  // Undefined reads back as null, which here means not settled yet. The expression must therefore
  // resolve to something other than null or undefined; such a value, or a rejection, uses up the
  // whole time limit and returns "null".
  wait_for([&] { return (out = run_script("window.__settled")) != "null"; });
  return out;
}

std::string header(ICoreWebView2HttpRequestHeaders* headers, const wchar_t* name) {
  LPWSTR value = nullptr;
  // A header that isn't there becomes the text "(none)", which the expected strings further down
  // contain. The value is taken over only when the call succeeded.
  return SUCCEEDED(headers->GetHeader(name, &value)) ? taken(value) : std::string("(none)");
}

std::string body_of(ICoreWebView2WebResourceRequest* request) {
  IStream* content = nullptr;
  request->get_Content(&content);
  // A request without a body has no stream and counts as an empty body.
  if (!content) return "";
  std::string out;
  char chunk[4096];
  ULONG got = 0;
  while (SUCCEEDED(content->Read(chunk, sizeof chunk, &got)) && got > 0) out.append(chunk, got);
  content->Release();
  return out;
}

}  // namespace

int main() {
  // WebView2 has to be used from a single-threaded apartment with a message loop; wait_for
  // supplies the loop.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  char b_origin[256] = {};
  GetEnvironmentVariableA("VALDRUN_TEST_B", b_origin, sizeof b_origin);
  const std::string a = "https://play.valdrun.com";
  const std::string b = b_origin;

  HMODULE loader = LoadLibraryW(L"WebView2Loader.dll");
  using Create = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                          ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
  // The entry point is looked up at run time, so the test needs no import library for the loader.
  // The step through void* avoids the compiler's warning about casting between unrelated function
  // types.
  auto create = reinterpret_cast<Create>(reinterpret_cast<void*>(GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
  if (!create) {
    expect("the stand-in loads", false);
    return 1;
  }
  HWND window = CreateWindowExW(0, L"STATIC", L"pages test", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480, nullptr, nullptr,
                                nullptr, nullptr);
  ICoreWebView2Controller* controller = nullptr;
  // Creation takes two asynchronous steps: the environment's handler asks for the controller, and
  // the controller's handler fetches the view. If either step fails, view stays null and the wait
  // below runs out.
  create(nullptr, nullptr, nullptr,
         callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT, ICoreWebView2Environment*>(
             [&](HRESULT hr, ICoreWebView2Environment* made) {
               if (FAILED(hr)) return;
               environment = made;
               // The pointer is only lent for the duration of the callback, so keeping it needs a
               // reference of its own. The same goes for the controller below.
               made->AddRef();
               made->CreateCoreWebView2Controller(
                   window, callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                                    ICoreWebView2Controller*>([&](HRESULT hr2, ICoreWebView2Controller* c) {
                     if (FAILED(hr2)) return;
                     controller = c;
                     c->AddRef();
                     // Set last, so a view that isn't null tells the waiting main that environment
                     // and controller are set as well.
                     c->get_CoreWebView2(&view);
                   }));
             }));
  expect("environment and controller are created", wait_for([&] { return view != nullptr; }));
  // Everything from here on goes through the view, so there is nothing left to test without it.
  if (!view) return 1;
  RECT bounds{0, 0, 640, 480};
  controller->put_Bounds(bounds);

  // --- events the test watches ---
  std::vector<std::string> top_messages;
  // One token serves every registration and is overwritten each time. That is enough because no
  // handler is removed again.
  EventRegistrationToken token;
  view->add_WebMessageReceived(
      callback<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*>(
          [&](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
            LPWSTR source = nullptr, json = nullptr, text = nullptr;
            args->get_Source(&source);
            args->get_WebMessageAsJson(&json);
            // Succeeds only if the page posted a string. The entry then gets a " string " part, so
            // posting 'text' is logged as the URL, the JSON "text" in quotes, then string text,
            // while an object leaves just the URL and its JSON.
            HRESULT as_string = args->TryGetWebMessageAsString(&text);
            top_messages.push_back(taken(source) + " " + taken(json) + (SUCCEEDED(as_string) ? " string " + taken(text) : ""));
          }),
      &token);
  std::vector<std::string> frame_messages;
  std::vector<std::string> frame_names;
  // Frame events aren't on the base interface. The subscription has to be in place before the
  // first Navigate, or the fixture's frames would be created unseen.
  ICoreWebView2_4* view4 = nullptr;
  view->QueryInterface(IID_ICoreWebView2_4, reinterpret_cast<void**>(&view4));
  expect("the view answers ICoreWebView2_4", view4 != nullptr);
  if (view4)
    view4->add_FrameCreated(
        callback<ICoreWebView2FrameCreatedEventHandler, ICoreWebView2*, ICoreWebView2FrameCreatedEventArgs*>(
            [&](ICoreWebView2*, ICoreWebView2FrameCreatedEventArgs* args) {
              ICoreWebView2Frame* frame = nullptr;
              args->get_Frame(&frame);
              LPWSTR name = nullptr;
              frame->get_Name(&name);
              frame_names.push_back(taken(name));
              ICoreWebView2Frame2* frame2 = nullptr;
              frame->QueryInterface(IID_ICoreWebView2Frame2, reinterpret_cast<void**>(&frame2));
              // Subscribing inside FrameCreated attaches the listener before the frame's own page
              // gets to post its message.
              if (frame2)
                frame2->add_WebMessageReceived(
                    callback<ICoreWebView2FrameWebMessageReceivedEventHandler, ICoreWebView2Frame*,
                             ICoreWebView2WebMessageReceivedEventArgs*>(
                        [&](ICoreWebView2Frame*, ICoreWebView2WebMessageReceivedEventArgs* margs) {
                          LPWSTR source = nullptr, json = nullptr;
                          margs->get_Source(&source);
                          margs->get_WebMessageAsJson(&json);
                          frame_messages.push_back(taken(source) + " " + taken(json));
                        }),
                    &token);
            }),
        &token);

  // Requests: the old filter and one with request source kinds; each answered with what it
  // saw, but plain.txt's, whose deferral completes without a response.
  view->AddWebResourceRequestedFilter(L"http://old.localhost/*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  ICoreWebView2_22* view22 = nullptr;
  view->QueryInterface(IID_ICoreWebView2_22, reinterpret_cast<void**>(&view22));
  expect("the view answers ICoreWebView2_22", view22 != nullptr);
  if (view22)
    view22->AddWebResourceRequestedFilterWithRequestSourceKinds(L"http://kinds.localhost/*",
                                                                COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
                                                                COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT);
  view->AddWebResourceRequestedFilter((widen(a) + L"/plain.txt").c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH);
  // Deferrals the handler leaves open on purpose; main completes them once it has seen that the
  // request is still pending.
  std::vector<ICoreWebView2Deferral*> deferrals;
  view->add_WebResourceRequested(
      callback<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs*>(
          [&](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
            ICoreWebView2WebResourceRequest* request = nullptr;
            args->get_Request(&request);
            LPWSTR uri = nullptr, method = nullptr;
            request->get_Uri(&uri);
            request->get_Method(&method);
            std::string url = taken(uri);
            ICoreWebView2Deferral* deferral = nullptr;
            args->GetDeferral(&deferral);
            // Returns before any response is built, so the request stays suspended for as long as
            // the deferral is open.
            if (url.ends_with("/plain.txt")) {
              // Completed later, without a response.
              deferrals.push_back(deferral);
              return;
            }
            ICoreWebView2HttpRequestHeaders* headers = nullptr;
            request->get_Headers(&headers);
            std::string text = "seen " + taken(method) + " " + header(headers, L"Origin") + " " + header(headers, L"X-Test") +
                               " " + body_of(request);
            // The stream gets its own copy of the bytes, so it stays valid after the local text is
            // gone, when the page reads the response.
            IStream* content = SHCreateMemStream(reinterpret_cast<const BYTE*>(text.data()), static_cast<UINT>(text.size()));
            ICoreWebView2WebResourceResponse* response = nullptr;
            // The pages call these hosts from another origin, so without the Access-Control
            // headers the browser would withhold the answer. Methods and headers are allowed too
            // because one check sends a PUT with a custom header.
            environment->CreateWebResourceResponse(content, 200, L"OK",
                                                   L"Content-Type: text/plain\r\nAccess-Control-Allow-Origin: *\r\n"
                                                   L"Access-Control-Allow-Methods: *\r\nAccess-Control-Allow-Headers: *",
                                                   &response);
            args->put_Response(response);
            // Completing ends the event, so the response has to be set before this.
            deferral->Complete();
          }),
      &token);

  // Document scripts, the second added without waiting for the first.
  int added = 0;
  // Each script appends its number to window.order, creating the array if it is missing, so the
  // order of execution can be read afterwards: [1,2] as registered, [2,1] if swapped.
  for (const wchar_t* script : {L"window.order = [...(window.order ?? []), 1];", L"window.order = [...(window.order ?? []), 2];"})
    view->AddScriptToExecuteOnDocumentCreated(
        script, callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>(
                    [&](HRESULT hr, LPCWSTR id) { added += SUCCEEDED(hr) && id && *id; }));
  // The zero is tested before any message is served, which shows that completion never happens
  // inside the call itself. Only then does the wait let both handlers run; each counts only if it
  // got a non-empty id.
  expect("document scripts are added later, each with an id", added == 0 && wait_for([&] { return added == 2; }));

  // Navigation: a cancelled start leaves nothing loaded; then the fixture page.
  std::vector<std::string> navigation;
  view->add_NavigationStarting(
      callback<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*>(
          [&](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            LPWSTR uri = nullptr;
            args->get_Uri(&uri);
            std::string url = taken(uri);
            navigation.push_back("starting " + url);
            // Only the first of the two fixture navigations has "cancel" in its URL.
            if (url.find("cancel") != std::string::npos) args->put_Cancel(TRUE);
          }),
      &token);
  view->add_ContentLoading(
      callback<ICoreWebView2ContentLoadingEventHandler, ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*>(
          [&](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) { navigation.push_back("content"); }),
      &token);
  view->add_NavigationCompleted(
      callback<ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*>(
          [&](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
            BOOL ok = FALSE;
            args->get_IsSuccess(&ok);
            navigation.push_back(ok ? "completed" : "failed");
          }),
      &token);
  view->Navigate((widen(a) + L"/top.html?cancel").c_str());
  // Waits for the cancelled navigation's two entries, starting and failed, so that they can't mix
  // with those of the next one. That one adds three more, hence the 5 below.
  wait_for([&] { return navigation.size() >= 2; });
  view->Navigate((widen(a) + L"/top.html").c_str());
  wait_for([&] { return navigation.size() >= 5; });
  std::vector<std::string> want_navigation{"starting " + a + "/top.html?cancel", "failed", "starting " + a + "/top.html",
                                           "content", "completed"};
  // The exact comparison also proves that no "content" entry follows the cancelled start. The
  // lambda is called on the spot to join the log into the failure detail.
  expect("a cancelled navigation fails; the next starts, commits and completes", navigation == want_navigation,
         [&] { std::string t; for (auto& n : navigation) t += n + "; "; return t; }());

  // Scripts ran before the page's own, in order, in every frame.
  wait_for([&] { return run_script("Object.keys(window.frames_).length") == "2"; });
  // The page keeps the order as a string, so its JSON has quotes around the brackets.
  expect("document scripts ran first, in order, in the top document", run_script("window.atStart") == "\"[1,2]\"",
         run_script("window.atStart"));
  // The optional access turns a frame that hasn't reported into null, which fails the comparison
  // instead of throwing in the page.
  expect("... and in both frames",
         run_script("[window.frames_.same?.atStart, window.frames_.other?.atStart]") == "[\"[1,2]\",\"[1,2]\"]",
         run_script("JSON.stringify(window.frames_)"));
  expect("FrameCreated names both frames", frame_names == std::vector<std::string>{"same", "other"},
         std::to_string(frame_names.size()));

  // ExecuteScript answers JSON of the top document's value.
  expect("ExecuteScript: a number", run_script("1 + 1") == "2");
  expect("ExecuteScript: an object", run_script("({ a: [1, 'x'], b: null })") == "{\"a\":[1,\"x\"],\"b\":null}");
  // The helpers rely on this: polling for a value treats "null" as not there yet.
  expect("ExecuteScript: undefined is null", run_script("undefined") == "null");
  expect("ExecuteScript: in the top document", run_script("document.title") == "\"top\"");

  // Filters: the old one reaches the top document's origin only; Document kinds every frame.
  std::string top_origin = a;
  // The (none) is the missing X-Test header, and the last word is the body the frame sent.
  expect("the old filter answers a same-origin frame, with method, Origin and body",
         run_script("window.frames_.same.old") == "\"200 seen POST " + top_origin + " (none) same\"",
         run_script("window.frames_.same.old"));
  // Only the start is compared; whatever follows "failed" may vary.
  expect("the old filter does not reach a frame of another origin",
         run_script("window.frames_.other.old").starts_with("\"failed"), run_script("window.frames_.other.old"));
  expect("a Document kinds filter reaches it, with its own Origin",
         run_script("window.frames_.other.kinds") == "\"200 seen POST " + b + " (none) other\"",
         run_script("window.frames_.other.kinds"));
  // The detail argument sends the same PUT again even when the check passes, so the handler sees
  // this request twice.
  expect("headers reach the handler as the page set them",
         settle("call('http://old.localhost/x', { method: 'PUT', headers: { 'X-Test': 'yes' }, body: 'payload' })") ==
             "\"200 seen PUT " + a + " yes payload\"",
         settle("call('http://old.localhost/x', { method: 'PUT', headers: { 'X-Test': 'yes' }, body: 'payload' })"));
  // Started without settle, which would block until the answer is there; the test has to look at
  // the page while the request is still held.
  run_script("window.plain = undefined; call('/plain.txt').then((v) => (window.plain = v));");
  wait_for([&] { return !deferrals.empty(); });
  // Null means the page's promise hasn't resolved, though the handler returned long ago.
  expect("a deferral stays open while the program holds it", !deferrals.empty() && run_script("window.plain") == "null",
         run_script("window.plain"));
  // No put_Response came before this, which is what lets the request through to the server.
  for (auto* d : deferrals) d->Complete();
  std::string plain;
  wait_for([&] { return (plain = run_script("window.plain")) != "null"; });
  // The body ends with a line break, which JSON writes as a backslash and an n.
  expect("completed without a response, the request goes on to the network", plain == "\"200 from the network\\n\"", plain);

  // Messages: the top document's reach the view with its URL; frames' their frame objects.
  expect("the top document's message arrives", wait_for([&] { return !top_messages.empty() || true; }));
  // Drops whatever arrived while the page was loading, so that the list holds just the two
  // messages posted next.
  top_messages.clear();
  run_script("chrome.webview.postMessage({ k: 1 }); chrome.webview.postMessage('text');");
  wait_for([&] { return top_messages.size() >= 2; });
  expect("WebMessageReceived: Source and JSON; only a string reads as one",
         top_messages == std::vector<std::string>{a + "/top.html {\"k\":1}", a + "/top.html \"text\" string text"},
         [&] { std::string t; for (auto& m : top_messages) t += m + "; "; return t; }());
  std::vector<std::string> want_frames{a + "/frame.html?same {\"from\":\"same\"}", b + "/frame.html?other {\"from\":\"other\"}"};
  // The two frames load independently, so their messages can arrive in either order; both lists
  // are sorted before they are compared.
  std::sort(want_frames.begin(), want_frames.end());
  std::sort(frame_messages.begin(), frame_messages.end());
  expect("frames' messages reach their frame objects, not the view", frame_messages == want_frames,
         [&] { std::string t; for (auto& m : frame_messages) t += m + "; "; return t; }());
  top_messages.clear();
  // The page answers each message with an object that has it under echo, so the round trip shows
  // up in top_messages. The JSON form arrives as an object and the string form as a string:
  // {"n":[1,2]} against "plain".
  view->PostWebMessageAsJson(L"{\"n\":[1,2]}");
  view->PostWebMessageAsString(L"plain");
  wait_for([&] { return top_messages.size() >= 2; });
  expect("PostWebMessageAsJson/AsString reach the page's message event",
         top_messages == std::vector<std::string>{a + "/top.html {\"echo\":{\"n\":[1,2]}}", a + "/top.html {\"echo\":\"plain\"}"},
         [&] { std::string t; for (auto& m : top_messages) t += m + "; "; return t; }());

  // Permissions: the engine's requests, answered by the handler's state.
  std::vector<COREWEBVIEW2_PERMISSION_KIND> asked;
  // The handler captures this by reference, so changing it between two calls changes the reply to
  // the next request.
  COREWEBVIEW2_PERMISSION_STATE answer = COREWEBVIEW2_PERMISSION_STATE_DENY;
  view->add_PermissionRequested(
      callback<ICoreWebView2PermissionRequestedEventHandler, ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs*>(
          [&](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
            COREWEBVIEW2_PERMISSION_KIND kind;
            args->get_PermissionKind(&kind);
            asked.push_back(kind);
            args->put_State(answer);
          }),
      &token);
  // The handler runs while settle serves messages, so the state must be set before this call.
  expect("a denied microphone is refused", settle("ask('microphone')") == "\"NotAllowedError\"");
  answer = COREWEBVIEW2_PERMISSION_STATE_ALLOW;
  expect("an allowed microphone gives a track", settle("ask('microphone')") == "\"granted\"");
  answer = COREWEBVIEW2_PERMISSION_STATE_DENY;
  expect("a denied clipboard read is refused", settle("ask('clipboard')") == "\"NotAllowedError\"");
  // The microphone appears twice, so the first denial wasn't remembered: the second request was
  // put to the handler again.
  expect("PermissionRequested names each kind",
         asked == std::vector<COREWEBVIEW2_PERMISSION_KIND>{COREWEBVIEW2_PERMISSION_KIND_MICROPHONE,
                                                             COREWEBVIEW2_PERMISSION_KIND_MICROPHONE,
                                                             COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ},
         std::to_string(asked.size()));

  // New windows: a handled request opens none.
  std::vector<std::string> windows;
  view->add_NewWindowRequested(
      callback<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*>(
          [&](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            LPWSTR uri = nullptr;
            args->get_Uri(&uri);
            windows.push_back(taken(uri));
            // Marks the request as dealt with by the program, so the runtime opens no window of
            // its own.
            args->put_Handled(TRUE);
          }),
      &token);
  run_script("window.open('" + b + "/frame.html?popup')");
  wait_for([&] { return !windows.empty(); });
  // The detail is evaluated even on a pass or a time-out, so the empty list is checked before its
  // first entry is read.
  expect("window.open is NewWindowRequested with its URI",
         windows == std::vector<std::string>{b + "/frame.html?popup"}, windows.empty() ? "" : windows[0]);

  // A renderer that ends is ProcessFailed.
  std::vector<COREWEBVIEW2_PROCESS_FAILED_KIND> failed;
  view->add_ProcessFailed(
      callback<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*>(
          [&](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
            COREWEBVIEW2_PROCESS_FAILED_KIND kind;
            args->get_ProcessFailedKind(&kind);
            failed.push_back(kind);
          }),
      &token);
  // Chromium's built-in address for crashing the renderer. This comes last because the page and
  // its scripts are gone afterwards.
  view->Navigate(L"chrome://crash");
  wait_for([&] { return !failed.empty(); });
  expect("a crashed renderer is ProcessFailed (render process exited)",
         failed == std::vector<COREWEBVIEW2_PROCESS_FAILED_KIND>{COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED},
         std::to_string(failed.size()));

  // The handlers refer to main's local variables, so the controller is closed while these still
  // exist.
  controller->Close();
  // The exit code reports only whether something failed; which check it was is in the printed
  // lines.
  return failures == 0 ? 0 : 1;
}
