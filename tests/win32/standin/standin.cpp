// A stand-in for the web view runtime's loader, for the program's tests under Wine (never
// shipped). Its CreateCoreWebView2EnvironmentWithOptions hands out small objects with the
// interfaces the program uses; everything else answers E_NOTIMPL and shows in the record.
//
// It is steered by three files named in the environment (Windows paths):
//   VALDRUN_STANDIN_SCRIPT  JSON lines. An optional first line {"answers": {...}} says how the
//                           runtime's creation calls answer: "environment" and "controller"
//                           each "now" (inside the call), "later" (from the message loop, the
//                           default), "fail" (the call fails), "fail-later" (the handler gets
//                           the failure); the controller also "close" and "close-slow" (the
//                           user closes the window meanwhile; the answer comes right behind
//                           the click, or 300 ms later). The other lines are played, one after
//                           another, once the first page's document exists: the bridge-driver's
//                           lines (scheme requests and page messages, "$KEY" standing for the
//                           invoke key) and {"newDocument": true}, {"processFailed": "render" |
//                           "unresponsive" | "browser"}, {"key": virtual-key}, {"click": "menu
//                           item text"}, {"move": [x, y]}, {"activate": true}, {"minimise":
//                           true}, {"restore": true}, {"permission": kind, "uri": requester}.
//                           At the end the window is closed as a user closes it.
//   VALDRUN_STANDIN_OUTPUT  what the page saw, in the bridge-driver's lines: each answer, each
//                           script the program evaluated.
//   VALDRUN_STANDIN_CALLS   every call the program made, one a line, in order; a call on any
//                           thread but the one that created the environment is written
//                           "wrong thread: " and the call.
#include <windows.h>
// after windows.h
#include <WebView2.h>
#include <objbase.h>
#include <shlwapi.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "bridge-driver/wire_lines.hpp"
#include "common/json.hpp"

#include "common.hpp"

namespace {

// --- The loop: the stand-in's own message-only window on the UI thread ------------------

constexpr UINT kRun = WM_APP + 7;
// Repeating timer, every 10 ms, that drives the player. new_document() starts it with the first
// document, and tick() stops it once the steps have run out.
constexpr UINT_PTR kTick = 1;
// Timer for the single delayed controller answer of "close-slow", held in slow_answer until it
// fires.
constexpr UINT_PTR kSlow = 2;
// Created once, on the thread of the first environment call. Tasks and timers run on that thread,
// and not before its message loop dispatches them.
HWND tasks = nullptr;
std::function<void()> slow_answer;
void tick();

// Runs the queued tasks and both timers. A kRun message carries a heap-allocated function in
// lparam, which this procedure owns and must delete once it has run.
LRESULT CALLBACK task_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kRun) {
    auto* task = reinterpret_cast<std::function<void()>*>(lparam);
    (*task)();
    delete task;
    return 0;
  }
  if (message == WM_TIMER && wparam == kTick) {
    tick();
    return 0;
  }
  if (message == WM_TIMER && wparam == kSlow) {
    // A Win32 timer repeats until it is killed, and this one must fire once.
    KillTimer(hwnd, kSlow);
    // The global is emptied before the call, so a handler that pumps messages cannot run the
    // answer twice. The captured handler and controller are released when run goes out of scope.
    if (auto run = std::exchange(slow_answer, nullptr)) run();
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

// Queues a task for a later turn of the loop, so the caller returns to the program before the task
// runs. Posted messages keep their order, so tasks run in the order they were queued.
void later(std::function<void()> task) {
  PostMessageW(tasks, kRun, 0, reinterpret_cast<LPARAM>(new std::function<void()>(std::move(task))));
}

// --- What the stand-in raises besides the shared events ------------------------------------

class KeyArgs final
    : public StubICoreWebView2AcceleratorKeyPressedEventArgs<Object<
          ICoreWebView2AcceleratorKeyPressedEventArgs, &IID_ICoreWebView2AcceleratorKeyPressedEventArgs>> {
 public:
  explicit KeyArgs(UINT key) : key_(key) {}
  HRESULT STDMETHODCALLTYPE get_KeyEventKind(COREWEBVIEW2_KEY_EVENT_KIND* kind) override {
    note("ICoreWebView2AcceleratorKeyPressedEventArgs.get_KeyEventKind");
    *kind = COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_VirtualKey(UINT* key) override {
    note("ICoreWebView2AcceleratorKeyPressedEventArgs.get_VirtualKey");
    *key = key_;
    return S_OK;
  }
  // The program's decision goes into the record and changes nothing else; the player goes on the
  // same way for 1 and 0.
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    note(std::string("ICoreWebView2AcceleratorKeyPressedEventArgs.put_Handled ") + (handled ? "1" : "0"));
    return S_OK;
  }

 private:
  UINT key_;
};

// --- Settings, web view, controller, environment -----------------------------------------

class PermissionArgs final
    : public StubICoreWebView2PermissionRequestedEventArgs3<
          Object<ICoreWebView2PermissionRequestedEventArgs3, &IID_ICoreWebView2PermissionRequestedEventArgs3,
                 &IID_ICoreWebView2PermissionRequestedEventArgs, &IID_ICoreWebView2PermissionRequestedEventArgs2>> {
 public:
  PermissionArgs(COREWEBVIEW2_PERMISSION_KIND kind, std::string uri) : kind_(kind), uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* kind) override {
    note("ICoreWebView2PermissionRequestedEventArgs.get_PermissionKind");
    *kind = kind_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    note("ICoreWebView2PermissionRequestedEventArgs.get_Uri");
    *uri = co_string(uri_);
    return S_OK;
  }
  // The state is recorded as its enum number and not stored, so a test reads the program's
  // decision from the calls file.
  HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE state) override {
    note("ICoreWebView2PermissionRequestedEventArgs.put_State " + std::to_string(state));
    return S_OK;
  }

 private:
  COREWEBVIEW2_PERMISSION_KIND kind_;
  std::string uri_;
};

class WebView;
// Does not own the view. The constructor sets it and the destructor clears it, so queued tasks and
// tick() must check it for null before use.
WebView* the_view = nullptr;
// The window given to the latest CreateCoreWebView2Controller call. The player clicks, moves,
// minimises and closes this window.
HWND parent_window = nullptr;

class WebView final : public StubICoreWebView2<Object<ICoreWebView2, &IID_ICoreWebView2>> {
 public:
  WebView() { the_view = this; }
  ~WebView() override {
    // A newer view may have taken the pointer over already; destroying the older one must not
    // clear it.
    if (the_view == this) the_view = nullptr;
  }

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
    note("ICoreWebView2.get_Settings");
    return settings_.out(settings);
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
    note("ICoreWebView2.get_Source");
    *uri = co_string(url);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    // Set before the document commits, so get_Source gives the new address as soon as Navigate
    // returns.
    url = narrow(uri);
    note("ICoreWebView2.Navigate " + url);
    // The new document commits on a later turn, as the runtime's does.
    later([] {
      // Reads the global when the task runs instead of capturing this, because the view may be
      // gone by then.
      if (the_view) the_view->new_document();
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reload() override {
    note("ICoreWebView2.Reload");
    // Same path as Navigate, but url stays as it is. The page is not played from the start again:
    // the remaining steps simply go on.
    later([] {
      if (the_view) the_view->new_document();
    });
    return S_OK;
  }
  EVENT(ICoreWebView2, ContentLoading, ICoreWebView2ContentLoadingEventHandler, content_)
  EVENT(ICoreWebView2, WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler, requests_)
  HRESULT STDMETHODCALLTYPE
  AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    note("ICoreWebView2.AddWebResourceRequestedFilter " + narrow(uri) + " " + std::to_string(context));
    filters.push_back(narrow(uri));
    return S_OK;
  }
  EVENT(ICoreWebView2, WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler, messages_)
  EVENT(ICoreWebView2, ProcessFailed, ICoreWebView2ProcessFailedEventHandler, failures_)
  EVENT(ICoreWebView2, PermissionRequested, ICoreWebView2PermissionRequestedEventHandler, permissions_)
  EVENT(ICoreWebView2, NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler, new_windows_)
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) override {
    note("ICoreWebView2.AddScriptToExecuteOnDocumentCreated");
    // Kept for tick(), which looks for the invoke key in these scripts.
    document_scripts.push_back(narrow(script));
    if (done) {
      // The handler is called after this method has returned, so the task needs its own reference
      // to keep it alive.
      Ref<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> keep =
          Ref<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>::retain(done);
      // The id is the script's position counted from one: the first script added gets "1", the
      // second "2".
      std::wstring id = std::to_wstring(document_scripts.size());
      later([keep, id] {
        ::note("(document script in place)");
        keep->Invoke(S_OK, id.c_str());
      });
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script,
                                          ICoreWebView2ExecuteScriptCompletedHandler* done) override {
    note("ICoreWebView2.ExecuteScript");
    // The script is not run. It is stored for print_new_scripts(), and the handler later gets the
    // JSON text null as its result, whatever the script says.
    scripts.push_back(narrow(script));
    if (done) {
      auto keep = Ref<ICoreWebView2ExecuteScriptCompletedHandler>::retain(done);
      later([keep] { keep->Invoke(S_OK, L"null"); });
    }
    return S_OK;
  }

  void new_document() {
    auto args = make<ContentArgs>(0);
    content_.raise(static_cast<ICoreWebView2*>(this), args.get());
    // The first document starts the player. Later ones must not set the timer again: after the
    // last step that would bring tick() back and post a second WM_CLOSE.
    if (!loaded) {
      loaded = true;
      SetTimer(tasks, kTick, 10, nullptr);
    }
  }
  // Hands the request to the program; false when no filter of the program matches it.
  bool request(const std::string& method, const std::string& uri, HeaderList headers, Bytes body,
               std::shared_ptr<Exchange> exchange) {
    bool filtered = false;
    for (const auto& filter : filters) {
      std::string prefix = filter.substr(0, filter.find('*'));
      if (uri.starts_with(prefix)) filtered = true;
    }
    if (!filtered) return false;
    auto request = make<Request>(method, uri, std::move(headers), std::move(body));
    // The exchange is shared with the caller, which is how play() and tick() see the response and
    // the deferral after the handlers have returned.
    auto args = make<RequestArgs>(Ref<ICoreWebView2WebResourceRequest>::retain(request.get()), exchange);
    requests_.raise(static_cast<ICoreWebView2*>(this), args.get());
    return true;
  }
  void message(const std::string& text, const std::string& source) {
    // The arguments carry the message in two forms, as a quoted JSON string and as the plain text.
    auto args = make<MessageArgs>(source, json::quote(text), text);
    messages_.raise(static_cast<ICoreWebView2*>(this), args.get());
  }
  void permission(COREWEBVIEW2_PERMISSION_KIND kind, const std::string& uri) {
    auto args = make<PermissionArgs>(kind, uri);
    permissions_.raise(static_cast<ICoreWebView2*>(this), args.get());
  }
  void process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    auto args = make<ProcessFailedArgs>(kind);
    failures_.raise(static_cast<ICoreWebView2*>(this), args.get());
  }
  // The runtime lets go of the program's handlers when the controller closes.
  void close() {
    content_.clear();
    requests_.clear();
    messages_.clear();
    failures_.clear();
    permissions_.clear();
    new_windows_.clear();
  }

  std::string url;
  std::vector<std::string> filters;
  std::vector<std::string> document_scripts;
  // Grows and is not trimmed, because the global scripts_printed is an index into it.
  std::vector<std::string> scripts;
  // True from the first document on; guards the start of the player's timer.
  bool loaded = false;

 private:
  Ref<ICoreWebView2Settings> settings_ = make<Settings>();
  Event<ICoreWebView2ContentLoadingEventHandler> content_;
  Event<ICoreWebView2WebResourceRequestedEventHandler> requests_;
  Event<ICoreWebView2WebMessageReceivedEventHandler> messages_;
  Event<ICoreWebView2ProcessFailedEventHandler> failures_;
  Event<ICoreWebView2PermissionRequestedEventHandler> permissions_;
  Event<ICoreWebView2NewWindowRequestedEventHandler> new_windows_;
};

class Controller;
// Does not own the controller, and follows the same rule as the_view. It is set when the object is
// made, which can be well before the program receives it.
Controller* the_controller = nullptr;

class Controller final
    : public StubICoreWebView2Controller<Object<ICoreWebView2Controller, &IID_ICoreWebView2Controller>> {
 public:
  Controller() { the_controller = this; }
  ~Controller() override {
    if (the_controller == this) the_controller = nullptr;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override {
    note("ICoreWebView2Controller.get_CoreWebView2");
    // After Close() the view can no longer be fetched, though the program may still hold a
    // reference from earlier.
    if (closed_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    return view_.out(view);
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    note("ICoreWebView2Controller.put_Bounds " + std::to_string(bounds.left) + " " +
         std::to_string(bounds.top) + " " + std::to_string(bounds.right) + " " +
         std::to_string(bounds.bottom));
    return closed_ ? HRESULT_FROM_WIN32(ERROR_INVALID_STATE) : S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
    note(std::string("ICoreWebView2Controller.put_IsVisible ") + (visible ? "1" : "0"));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
    note("ICoreWebView2Controller.MoveFocus " + std::to_string(reason));
    return closed_ ? HRESULT_FROM_WIN32(ERROR_INVALID_STATE) : S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    note("ICoreWebView2Controller.NotifyParentWindowPositionChanged");
    return closed_ ? HRESULT_FROM_WIN32(ERROR_INVALID_STATE) : S_OK;
  }
  EVENT(ICoreWebView2Controller, AcceleratorKeyPressed, ICoreWebView2AcceleratorKeyPressedEventHandler, keys_)
  HRESULT STDMETHODCALLTYPE Close() override {
    note("ICoreWebView2Controller.Close");
    // Set first, so calls that the program makes while its handlers are being released already
    // find the controller closed.
    closed_ = true;
    keys_.clear();
    // The cast holds because view_ is created as a WebView and not assigned again.
    static_cast<WebView*>(view_.get())->close();
    return S_OK;
  }
  void key(UINT virtual_key) {
    auto args = make<KeyArgs>(virtual_key);
    keys_.raise(static_cast<ICoreWebView2Controller*>(this), args.get());
  }

 private:
  Ref<ICoreWebView2> view_{new WebView()};
  Event<ICoreWebView2AcceleratorKeyPressedEventHandler> keys_;
  bool closed_ = false;
};

// How the two creation calls answer. read_script() overwrites the defaults. A word that answer()
// does not know acts like "later", because that is where the function ends up.
struct Answers {
  std::string environment = "later";
  std::string controller = "later";
};
Answers answers;

// Calls a creation handler as the answers say, or fails the call itself.
template <typename Handler, typename Made>
HRESULT answer(const std::string& how, Handler* handler, Ref<Made> made) {
  // Holds the handler for the answers that come after this call has returned; the queued tasks
  // copy this reference.
  auto keep = Ref<Handler>::retain(handler);
  // The call itself fails and the handler is not invoked, unlike "fail-later", where the call
  // succeeds and the handler gets the error with a null object.
  if (how == "fail") return E_ACCESSDENIED;
  if (how == "now") {
    // The handler runs inside the program's own creation call, so the program sees its result
    // before that call has returned.
    keep->Invoke(S_OK, made.get());
    return S_OK;
  }
  if (how == "fail-later") {
    later([keep] { keep->Invoke(E_ACCESSDENIED, nullptr); });
    return S_OK;
  }
  // The task holds a reference to the made object too, which keeps it alive until the handler has
  // had the chance to take its own.
  later([keep, made] { keep->Invoke(S_OK, made.get()); });
  return S_OK;
}

class Environment final
    : public StubICoreWebView2Environment<Object<ICoreWebView2Environment, &IID_ICoreWebView2Environment>> {
 public:
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    // Zeroed first, because GetClientRect leaves it alone when it fails: a bad handle is recorded
    // as "no window 0x0".
    RECT client{};
    GetClientRect(parent, &client);
    note(std::string("ICoreWebView2Environment.CreateCoreWebView2Controller ") +
         (IsWindow(parent) ? "window " : "no window ") + std::to_string(client.right) + "x" +
         std::to_string(client.bottom));
    parent_window = parent;
    if (answers.controller == "close" || answers.controller == "close-slow") {
      // The user closes the window while the runtime is still starting; the answer comes
      // right behind the click, or a while after it.
      PostMessageW(parent, WM_CLOSE, 0, 0);
      // WM_CLOSE was posted before this answer is queued, so a parent window on the same thread
      // handles the close first and gets its controller afterwards.
      if (answers.controller == "close") return answer("later", handler, make<Controller>());
      auto keep = Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::retain(handler);
      auto made = make<Controller>();
      // The handler and the controller live in this function until the kSlow timer runs it. There
      // is one slot, so a second slow creation would replace the first.
      slow_answer = [keep, made] { keep->Invoke(S_OK, made.get()); };
      SetTimer(tasks, kSlow, 300, nullptr);
      return S_OK;
    }
    return answer(answers.controller, handler, make<Controller>());
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason,
                                                      LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** response) override {
    note("ICoreWebView2Environment.CreateWebResourceResponse " + std::to_string(status) + " " +
         narrow(reason));
    // Status, headers and body are read into the Response here, so print_response() can print them
    // later without going back to the program's stream.
    return make<Response>(status, narrow(reason), header_lines(narrow(headers)), read_all(content)).out(response);
  }
};

// --- The player ---------------------------------------------------------------------------

std::deque<json::value> steps;
// Empty until tick() finds it in the document scripts; it then replaces "$KEY" in messages and
// header values.
std::string invoke_key;

// What the player waits for before its next step. Answer means a request is open and exchange is
// set; Scripts means the program has a moment to evaluate something; Nothing lets tick() go on.
struct Waiting {
  enum class For { Nothing, Answer, Scripts } what = For::Nothing;
  std::shared_ptr<Exchange> exchange;
  // A GetTickCount() value, which wraps around; compare it through a signed difference, as tick()
  // does.
  DWORD deadline = 0;
  std::size_t scripts_printed = 0;
  DWORD script_wait = 0;
};
Waiting waiting;
// Index of the first script not yet printed. Scripts that arrive during an Answer wait stay
// unprinted until the Scripts wait behind it.
std::size_t scripts_printed = 0;

// Shared by the whole run: response bodies teach it, in() treats what goes to the program and
// out() treats each printed line.
valdrun::wire::ResourceId rid;

void print(const json::value& line) {
  output.line(rid.out(json::write(line)));
}

void print_response(const Exchange& exchange) {
  auto* response = static_cast<Response*>(exchange.response.get());
  // Must come before the print, which passes the line through rid.out().
  rid.learn(response->body);
  print(valdrun::wire::response_line(response->status, response->headers, response->body));
}

// Sets the longest wait, not a fixed pause: tick() moves on as soon as a new script appears, or
// after ms without one.
void wait_for_scripts(DWORD ms) {
  waiting.what = Waiting::For::Scripts;
  waiting.deadline = GetTickCount() + ms;
}

// Plays one step and sets what to wait for. The first key that matches decides, so a line with
// both "message" and "click" is a message. A line that matches none of them is a scheme request.
void play(const json::object& o) {
  // Gives the fallback when the field is absent and also when it is not a string.
  auto field = [&](std::string_view name, std::string fallback) {
    const auto* v = o.if_contains(name);
    return v && v->is_string() ? std::string(v->get_string()) : fallback;
  };
  if (const auto* text = o.if_contains("message"); text && text->is_string()) {
    the_view->message(rid.in(valdrun::wire::with_key(std::string(text->get_string()), invoke_key)),
                      field("url", the_view->url));
    return wait_for_scripts(2000);
  }
  if (o.contains("newDocument")) {
    the_view->new_document();
    return wait_for_scripts(300);
  }
  // A string other than "browser" and "unresponsive" counts as a render process that exited.
  if (const auto* kind = o.if_contains("processFailed"); kind && kind->is_string()) {
    the_view->process_failed(kind->get_string() == "browser"        ? COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED
                             : kind->get_string() == "unresponsive" ? COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE
                                                                    : COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
    return wait_for_scripts(300);
  }
  if (const auto* key = o.if_contains("key"); key && key->is_int64()) {
    if (the_controller) the_controller->key(static_cast<UINT>(key->as_int64()));
    return wait_for_scripts(300);
  }
  if (const auto* click = o.if_contains("click"); click && click->is_string()) {
    // A command of 0 means the item was not found; the step is then recorded as such and nothing
    // is posted.
    UINT command = find_command(GetMenu(parent_window), widen(std::string(click->get_string())));
    note("(click) " + std::string(click->get_string()) + (command ? "" : " not found"));
    // Posted, not sent, so tick() returns before the program handles the command. A command that
    // opens a modal dialog therefore does not hold up the player.
    if (command) PostMessageW(parent_window, WM_COMMAND, command, 0);
    return wait_for_scripts(2000);
  }
  if (const auto* move = o.if_contains("move"); move && move->is_array() && move->get_array().size() == 2) {
    // The two zeros for width and height are ignored because of SWP_NOSIZE. Fractions in the
    // coordinates are cut off by the casts.
    SetWindowPos(parent_window, nullptr, static_cast<int>(move->get_array()[0].to_number<double>()),
                 static_cast<int>(move->get_array()[1].to_number<double>()), 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    return wait_for_scripts(300);
  }
  if (o.contains("minimise") || o.contains("restore")) {
    ShowWindow(parent_window, o.contains("minimise") ? SW_MINIMIZE : SW_RESTORE);
    return wait_for_scripts(300);
  }
  if (const auto* kind = o.if_contains("permission"); kind && kind->is_int64()) {
    the_view->permission(static_cast<COREWEBVIEW2_PERMISSION_KIND>(kind->as_int64()), field("uri", the_view->url));
    return wait_for_scripts(300);
  }
  if (o.contains("activate")) {
    // Another window takes the focus, then the user comes back.
    SendMessageW(parent_window, WM_ACTIVATE, WA_INACTIVE, 0);
    // SendMessageW returns after the window has handled the message, so both changes are complete
    // before the wait starts.
    SendMessageW(parent_window, WM_ACTIVATE, WA_ACTIVE, 0);
    return wait_for_scripts(300);
  }
  std::string uri = "http://" + field("scheme", "ipc") + ".localhost" + field("path", "/");
  HeaderList headers;
  if (const auto* h = o.if_contains("headers"); h && h->is_object()) {
    for (const auto& [name, value] : h->get_object())
      if (value.is_string())
        headers.emplace_back(std::string(name),
                             rid.in(valdrun::wire::with_key(std::string(value.get_string()), invoke_key)));
  }
  Bytes body;
  // Decoded bytes go out unchanged, while a text body passes through rid.in(). Neither has "$KEY"
  // replaced; that happens in headers and messages.
  if (const auto* b64 = o.if_contains("bodyBase64"); b64 && b64->is_string())
    body = valdrun::wire::base64_decode(b64->get_string());
  else {
    std::string text = rid.in(field("body", ""));
    body.assign(text.begin(), text.end());
  }
  auto exchange = std::make_shared<Exchange>();
  if (!the_view->request(field("method", "POST"), uri, std::move(headers), std::move(body), exchange)) {
    // No handler was called, so there is no answer to wait for; the line with a null status tells
    // this case from a real response.
    print(json::object{{"status", nullptr}, {"note", "not filtered"}});
    return wait_for_scripts(50);
  }
  // The handlers have already run by now, but tick() judges the outcome, because the program may
  // have taken a deferral.
  waiting.what = Waiting::For::Answer;
  waiting.exchange = exchange;
  waiting.deadline = GetTickCount() + 5000;
}

void print_new_scripts() {
  for (; scripts_printed < the_view->scripts.size(); ++scripts_printed)
    print(json::object{{"script", the_view->scripts[scripts_printed]}});
}

// One turn of the player: finish the current wait, then play at most one step. Returning early
// means trying again at the next timer message.
void tick() {
  if (!the_view) return;
  // Tried on each tick until a key is found.
  if (invoke_key.empty()) invoke_key = valdrun::wire::invoke_key(the_view->document_scripts);
  DWORD now = GetTickCount();
  if (waiting.what == Waiting::For::Answer) {
    auto& exchange = *waiting.exchange;
    // Without a deferral the answer is final when the event handlers return. With one, it counts
    // once the deferral is completed.
    bool answered = exchange.deferred ? exchange.completed : true;
    // The signed difference survives the wrap of GetTickCount(). With now at 0xFFFFFFF0 and the
    // deadline at 0x10 it is -32, so the wait goes on, where a plain comparison would end it.
    if (!answered && static_cast<LONG>(now - waiting.deadline) < 0) return;
    if (answered && exchange.response)
      print_response(exchange);
    else
      print(json::object{{"status", nullptr}, {"note", "no answer"}});
    // Gives up the player's share of the exchange before it waits for the scripts that the answer
    // may cause.
    waiting.exchange.reset();
    wait_for_scripts(300);
    return;
  }
  if (waiting.what == Waiting::For::Scripts) {
    if (the_view->scripts.size() <= scripts_printed && static_cast<LONG>(now - waiting.deadline) < 0) return;
    print_new_scripts();
    // No return here: the next step is played in this same tick.
    waiting.what = Waiting::For::Nothing;
  }
  if (steps.empty()) {
    // Stopped before the close is posted, so a window that takes its time to close gets one
    // WM_CLOSE from here and not one every 10 ms.
    KillTimer(tasks, kTick);
    note("(end of script) closing the window");
    PostMessageW(parent_window, WM_CLOSE, 0, 0);
    return;
  }
  json::value step = std::move(steps.front());
  // Taken off the queue before it is played. If a handler pumps messages during play(), a nested
  // tick cannot play the same step again.
  steps.pop_front();
  if (step.is_object()) play(step.get_object());
}

void read_script(const std::string& path) {
  // With no path or no readable file there are no steps, and the window is closed at the first
  // tick after the first document.
  if (path.empty()) return;
  FILE* file = _wfopen(widen(path).c_str(), L"rb");
  if (!file) return;
  std::string text;
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) text.append(chunk, n);
  std::fclose(file);
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    // The last line needs no newline. For "a\nb" the lines end at 1 and 3, and at then becomes 4,
    // past the size of 3, which ends the loop.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto parsed = json::parse(line);
    // A line that is not a JSON object is dropped without a trace in the record.
    if (!parsed || !parsed->is_object()) continue;
    if (const auto* a = parsed->get_object().if_contains("answers"); a && a->is_object()) {
      if (const auto* e = a->get_object().if_contains("environment"); e && e->is_string())
        answers.environment = e->get_string();
      if (const auto* c = a->get_object().if_contains("controller"); c && c->is_string())
        answers.controller = c->get_string();
      // An answers line is not queued as a step. It is accepted at any position, and a later one
      // overrides the earlier.
      continue;
    }
    steps.push_back(std::move(*parsed));
  }
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  // Runs once, however many environments the program creates. The calls file must be open before
  // the first note(), and the script read before answers is used below.
  static bool started = [] {
    // The thread of the first call becomes the reference for the "wrong thread: " mark.
    ui_thread = GetCurrentThreadId();
    calls.open(environment_variable(L"VALDRUN_STANDIN_CALLS"));
    output.open(environment_variable(L"VALDRUN_STANDIN_OUTPUT"));
    read_script(environment_variable(L"VALDRUN_STANDIN_SCRIPT"));
    WNDCLASSEXW cls{};
    cls.cbSize = sizeof cls;
    cls.lpfnWndProc = task_proc;
    cls.hInstance = GetModuleHandleW(nullptr);
    cls.lpszClassName = L"ValdrunStandInRuntime";
    RegisterClassExW(&cls);
    // HWND_MESSAGE makes it message-only: it is not shown and gets no broadcasts, but it still
    // receives posted messages and timers.
    tasks = CreateWindowExW(0, cls.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, cls.hInstance,
                            nullptr);
    return true;
  }();
  (void)started;
  std::string args;
  if (options) {
    LPWSTR text = nullptr;
    if (SUCCEEDED(options->get_AdditionalBrowserArguments(&text))) args = narrow(text);
    // The caller owns the returned string. Freeing null is allowed, so a failed getter needs no
    // branch.
    CoTaskMemFree(text);
  }
  note("CreateCoreWebView2EnvironmentWithOptions browser=" +
       (browser_folder ? narrow(browser_folder) : std::string("(none)")) +
       " data=" + (data_folder ? narrow(data_folder) : std::string("(none)")) + " args=" + args);
  // Checked after the note, so a call without a handler still shows in the record.
  if (!handler) return E_POINTER;
  return answer(answers.environment, handler, make<Environment>());
}
