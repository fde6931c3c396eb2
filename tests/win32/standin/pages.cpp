// A stand-in for the web view runtime's loader that runs pages in a real engine, for the
// program's tests under Wine (never shipped). What the runtime's interfaces promise is done
// by the page host (tests/win32/pages/host.mjs), a Linux process driving chromium, over one
// loopback connection of JSON lines; this side is the runtime's objects on the thread that
// made the environment, written from the runtime's reference:
//   - AddScriptToExecuteOnDocumentCreated completes later, with the script's id; the script
//     runs before the page's own in every document and frame, in the order added.
//   - ExecuteScript runs in the top document and answers the result as JSON.
//   - The top document's chrome.webview.postMessage is WebMessageReceived with Source the
//     sending document's URL; an iframe's go to its frame object (FrameCreated), not to the
//     view. PostWebMessageAsJson/AsString reach that document's chrome.webview "message".
//   - A request a filter covers is WebResourceRequested (the old filter: the top document
//     and frames of its origin; with request source kinds, Document: every frame); the
//     program's response answers it, and a deferral completed without one lets it go on.
//   - NavigationStarting (cancelable), ContentLoading at the commit, NavigationCompleted,
//     NewWindowRequested (Handled keeps the window from opening), ProcessFailed when the
//     renderer or the browser ends.
//   - PermissionRequested for the microphone, the camera and clipboard reads (an iframe's
//     on its frame first, then on the view unless handled there); the state the handler
//     sets is what the engine then answers the page. Pointer lock is no permission kind of
//     the runtime: the engine grants it without an event.
// Environment: VALDRUN_PAGE_HOST ("127.0.0.1:PORT"), and VALDRUN_STANDIN_CALLS, the record
// of every call as the line-playing stand-in keeps it. The page host may also ask for what
// a user does to the window (close it, choose a menu item by its text or from the open
// context menu, read its title, client size and icon); those are answered on the UI thread.
#include <winsock2.h>
#include <ws2tcpip.h>
// after winsock2.h
#include <windows.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "bridge-driver/wire_lines.hpp"
#include "common.hpp"

namespace {

// --- The loop: a message-only window on the UI thread -------------------------------------

constexpr UINT kLine = WM_APP + 8;
// Posted by the reading thread when its receive loop ends. Both messages go through the same queue
// from the same thread, so the loss is handled after the lines that arrived before it.
constexpr UINT kLost = WM_APP + 9;
// Created on the first call that makes an environment, and owned by that thread. The reading
// thread touches it only to post, so nothing the page host says is handled until that thread runs
// its message loop.
HWND tasks = nullptr;
void received(const json::object& message);
void lost();

// The bridge from the reading thread to the UI thread: a posted line is parsed here and passed to
// received. A line that is no JSON object is dropped without an answer.
LRESULT CALLBACK task_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kLine) {
    // The pointer was made with new by the reading thread, and ownership came with the message. It
    // is deleted below whether or not the line parsed.
    auto* line = reinterpret_cast<std::string*>(lparam);
    if (auto parsed = json::parse(*line); parsed && parsed->is_object()) received(parsed->get_object());
    delete line;
    return 0;
  }
  if (message == kLost) {
    lost();
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}


// --- The connection to the page host ---------------------------------------------------

SOCKET host = INVALID_SOCKET;
// Held for a whole line, not for one send call: send may take part of the bytes, and another
// thread's line must not land in between.
std::mutex sending;

bool connect_host(const std::string& address) {
  auto colon = address.rfind(':');
  if (colon == std::string::npos) return false;
  WSADATA data;
  // Winsock refuses socket and the calls after it until the process has started it, so this comes
  // first.
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
  host = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (host == INVALID_SOCKET) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<u_short>(std::stoi(address.substr(colon + 1))));
  if (inet_pton(AF_INET, address.substr(0, colon).c_str(), &to.sin_addr) != 1) return false;
  if (connect(host, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return false;
  // The lines are short and often wait for a reply, so they should go out at once and not be
  // gathered into larger packets.
  BOOL on = TRUE;
  setsockopt(host, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  // Lines come in on a thread of their own and are handled on the UI thread, in order.
  std::thread([] {
    // TCP keeps no message borders. A chunk may hold several lines or end inside one: after
    // receiving {"a":1}, a newline and {"b", the first object is posted and {"b" stays here until
    // the rest arrives.
    std::string partial;
    char chunk[65536];
    // recv gives 0 when the other side closes and a negative value on an error. Either one ends
    // the loop and is reported as the loss of the page host.
    for (int got; (got = recv(host, chunk, sizeof chunk, 0)) > 0;) {
      partial.append(chunk, got);
      for (std::size_t end; (end = partial.find('\n')) != std::string::npos;) {
        // The line needs a heap copy of its own, because PostMessageW returns before the window
        // procedure has run and partial is changed on the next line.
        PostMessageW(tasks, kLine, 0, reinterpret_cast<LPARAM>(new std::string(partial.substr(0, end))));
        partial.erase(0, end + 1);
      }
    }
    PostMessageW(tasks, kLost, 0, 0);
  }).detach();
  return true;
}

// Sends one object as one line. The newline is what separates messages, so the written JSON must
// contain no raw line break. When the socket fails the rest of the line is given up and the caller
// is not told.
void tell(const json::object& message) {
  std::string line = json::write(json::value(message)) + "\n";
  std::lock_guard lock(sending);
  for (std::size_t at = 0; at < line.size();) {
    int sent = send(host, line.data() + at, static_cast<int>(line.size() - at), 0);
    if (sent <= 0) return;
    at += sent;
  }
}

// A missing field and one of another type both read as the empty string. Callers build on that: an
// empty "frame" means the top document, an empty "parent" an iframe directly in it, an empty
// "error" success.
std::string text_of(const json::object& o, std::string_view name) {
  const auto* v = o.if_contains(name);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

// A missing or non-numeric field reads as 0. The ids handed out by await_answer start at 1, so 0
// is never the id of a waiting call.
std::int64_t number_of(const json::object& o, std::string_view name) {
  const auto* v = o.if_contains(name);
  return v && v->is_number() ? v->to_number<std::int64_t>() : 0;
}

// Answers the page host will give, by the id of the call that waits for them.
std::map<std::int64_t, std::function<void(const json::object&)>> waiting;
// Raised before use, so the first call gets 1. It is shared by every kind of call that waits,
// which is why one map can hold them together.
std::int64_t next_id = 0;

// Stores the callback under a new id and returns that id for the request. Call it before tell, so
// that the entry exists when the answer comes. The callback runs on the UI thread, from received
// when the answer arrives or from lost with an "error" field.
std::int64_t await_answer(std::function<void(const json::object&)> then) {
  waiting.emplace(++next_id, std::move(then));
  return next_id;
}

// --- Event arguments ---------------------------------------------------------------------

// A deferral of an event whose outcome is told to the page host once the handlers have
// returned, or, when one of them took the deferral, once that is completed.
struct Outcome {
  // Set by GetDeferral in the event arguments. The method that raised the event looks at it once
  // the handlers have returned: if it is set, settling is left to Complete.
  bool deferred = false;
  // Makes the outcome final. A second Complete, even through another deferral of the same event,
  // finds it set and is refused.
  bool done = false;
  // Reads the event arguments when it runs, not when it is stored, so a value a handler sets
  // between taking the deferral and completing it still counts.
  std::function<void()> decide;
  void settle() {
    if (done) return;
    // Marked before decide runs, so that a call coming back in from there cannot send a second
    // answer.
    done = true;
    if (decide) decide();
  }
};

// Shares the outcome with the event arguments that made it, so it works even after the program has
// let go of those arguments. Complete may be called inside the handler as well as later; the
// answer is then sent right there.
class EventDeferral final
    : public StubICoreWebView2Deferral<Object<ICoreWebView2Deferral, &IID_ICoreWebView2Deferral>> {
 public:
  explicit EventDeferral(std::shared_ptr<Outcome> outcome) : outcome_(std::move(outcome)) {}
  HRESULT STDMETHODCALLTYPE Complete() override {
    note("ICoreWebView2Deferral.Complete");
    if (outcome_->done) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    outcome_->settle();
    return S_OK;
  }

 private:
  std::shared_ptr<Outcome> outcome_;
};

// Carries the page host's navigation id to the program and its verdict back. There is no deferral
// for this event, so what cancel_ holds when the last handler returns is the verdict.
class NavigationStartingArgs final
    : public StubICoreWebView2NavigationStartingEventArgs<Object<
          ICoreWebView2NavigationStartingEventArgs, &IID_ICoreWebView2NavigationStartingEventArgs>> {
 public:
  NavigationStartingArgs(std::string uri, UINT64 id, bool user) : uri_(std::move(uri)), id_(id), user_(user) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    note("ICoreWebView2NavigationStartingEventArgs.get_Uri");
    *uri = co_string(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) override {
    note("ICoreWebView2NavigationStartingEventArgs.get_IsUserInitiated");
    *user = user_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* redirected) override {
    note("ICoreWebView2NavigationStartingEventArgs.get_IsRedirected");
    *redirected = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override {
    note("ICoreWebView2NavigationStartingEventArgs.get_Cancel");
    *cancel = cancel_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    note(std::string("ICoreWebView2NavigationStartingEventArgs.put_Cancel ") + (cancel ? "1" : "0"));
    cancel_ = cancel;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
    note("ICoreWebView2NavigationStartingEventArgs.get_NavigationId");
    *id = id_;
    return S_OK;
  }
  // Public because navigation_starting reads it after raising the event. With several handlers the
  // last put_Cancel wins, and without a handler it stays FALSE and the navigation goes on.
  BOOL cancel_ = FALSE;

 private:
  std::string uri_;
  UINT64 id_;
  bool user_;
};

// A fixed record of how a navigation ended. The program can match it to the earlier start through
// the navigation id, which is the same number in both events.
class CompletedArgs final
    : public StubICoreWebView2NavigationCompletedEventArgs<Object<
          ICoreWebView2NavigationCompletedEventArgs, &IID_ICoreWebView2NavigationCompletedEventArgs>> {
 public:
  CompletedArgs(UINT64 id, bool ok, COREWEBVIEW2_WEB_ERROR_STATUS status) : id_(id), ok_(ok), status_(status) {}
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* ok) override {
    note("ICoreWebView2NavigationCompletedEventArgs.get_IsSuccess");
    *ok = ok_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* status) override {
    note("ICoreWebView2NavigationCompletedEventArgs.get_WebErrorStatus");
    *status = status_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
    note("ICoreWebView2NavigationCompletedEventArgs.get_NavigationId");
    *id = id_;
    return S_OK;
  }

 private:
  UINT64 id_;
  bool ok_;
  COREWEBVIEW2_WEB_ERROR_STATUS status_;
};

// Like the permission arguments, it holds the shared outcome, so the decision may be put off with
// a deferral. handled_ is read when the outcome settles.
class NewWindowArgs final
    : public StubICoreWebView2NewWindowRequestedEventArgs<Object<
          ICoreWebView2NewWindowRequestedEventArgs, &IID_ICoreWebView2NewWindowRequestedEventArgs>> {
 public:
  NewWindowArgs(std::string uri, bool user, std::shared_ptr<Outcome> outcome)
      : uri_(std::move(uri)), user_(user), outcome_(std::move(outcome)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    note("ICoreWebView2NewWindowRequestedEventArgs.get_Uri");
    *uri = co_string(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    note(std::string("ICoreWebView2NewWindowRequestedEventArgs.put_Handled ") + (handled ? "1" : "0"));
    handled_ = handled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
    note("ICoreWebView2NewWindowRequestedEventArgs.get_Handled");
    *handled = handled_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) override {
    note("ICoreWebView2NewWindowRequestedEventArgs.get_IsUserInitiated");
    *user = user_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override {
    note("ICoreWebView2NewWindowRequestedEventArgs.GetDeferral");
    // Tells new_window not to settle when the handlers return. Asking twice gives two deferrals on
    // one outcome: the first Complete sends the answer and the second gets ERROR_INVALID_STATE.
    outcome_->deferred = true;
    return make<EventDeferral>(outcome_).out(deferral);
  }
  BOOL handled_ = FALSE;

 private:
  std::string uri_;
  bool user_;
  std::shared_ptr<Outcome> outcome_;
};


// One object travels through the whole route of a request, from the innermost iframe outwards to
// the view. What one handler sets is therefore seen by the next. It answers for the three versions
// of the interface, as the frame event and the view event take different ones.
class PermissionArgs final
    : public StubICoreWebView2PermissionRequestedEventArgs3<
          Object<ICoreWebView2PermissionRequestedEventArgs3, &IID_ICoreWebView2PermissionRequestedEventArgs3,
                 &IID_ICoreWebView2PermissionRequestedEventArgs, &IID_ICoreWebView2PermissionRequestedEventArgs2>> {
 public:
  PermissionArgs(std::string uri, COREWEBVIEW2_PERMISSION_KIND kind, bool user, std::shared_ptr<Outcome> outcome)
      : uri_(std::move(uri)), kind_(kind), user_(user), outcome_(std::move(outcome)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    note("ICoreWebView2PermissionRequestedEventArgs.get_Uri");
    *uri = co_string(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* kind) override {
    note("ICoreWebView2PermissionRequestedEventArgs.get_PermissionKind");
    *kind = kind_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) override {
    note("ICoreWebView2PermissionRequestedEventArgs.get_IsUserInitiated");
    *user = user_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_PERMISSION_STATE* state) override {
    note("ICoreWebView2PermissionRequestedEventArgs.get_State");
    *state = state_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE state) override {
    note("ICoreWebView2PermissionRequestedEventArgs.put_State " + std::to_string(state));
    state_ = state;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override {
    note("ICoreWebView2PermissionRequestedEventArgs.GetDeferral");
    outcome_->deferred = true;
    return make<EventDeferral>(outcome_).out(deferral);
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
    note("ICoreWebView2PermissionRequestedEventArgs2.get_Handled");
    *handled = handled_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    note(std::string("ICoreWebView2PermissionRequestedEventArgs2.put_Handled ") + (handled ? "1" : "0"));
    handled_ = handled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_SavesInProfile(BOOL* saves) override {
    note("ICoreWebView2PermissionRequestedEventArgs3.get_SavesInProfile");
    *saves = saves_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_SavesInProfile(BOOL saves) override {
    note(std::string("ICoreWebView2PermissionRequestedEventArgs3.put_SavesInProfile ") + (saves ? "1" : "0"));
    saves_ = saves;
    return S_OK;
  }
  // Goes to the page host as "default" when no handler sets a state, which leaves the choice to
  // the other side.
  COREWEBVIEW2_PERMISSION_STATE state_ = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
  // Decides only how far the request travels, not how it is answered. A frame handler that sets a
  // state without setting this still passes the request on, and a later handler may change the
  // state.
  BOOL handled_ = FALSE;
  BOOL saves_ = TRUE;

 private:
  std::string uri_;
  COREWEBVIEW2_PERMISSION_KIND kind_;
  bool user_;
  std::shared_ptr<Outcome> outcome_;
};

class Frame;

class FrameCreatedArgs final
    : public StubICoreWebView2FrameCreatedEventArgs<
          Object<ICoreWebView2FrameCreatedEventArgs, &IID_ICoreWebView2FrameCreatedEventArgs>> {
 public:
  explicit FrameCreatedArgs(Ref<ICoreWebView2Frame> frame) : frame_(std::move(frame)) {}
  HRESULT STDMETHODCALLTYPE get_Frame(ICoreWebView2Frame** frame) override {
    note("ICoreWebView2FrameCreatedEventArgs.get_Frame");
    return frame_.out(frame);
  }

 private:
  Ref<ICoreWebView2Frame> frame_;
};

// Declared here because Frame needs it, while the definition needs the complete WebView.
bool web_messages_enabled();

// An iframe, as the runtime hands it out (FrameCreated): its own messages, scripts and
// permission requests; destroyed when the engine detaches it.
using FrameBase = Object<ICoreWebView2Frame7, &IID_ICoreWebView2Frame7, &IID_ICoreWebView2Frame,
                         &IID_ICoreWebView2Frame2, &IID_ICoreWebView2Frame3, &IID_ICoreWebView2Frame4,
                         &IID_ICoreWebView2Frame5, &IID_ICoreWebView2Frame6>;

// Stands for one iframe under two ids: id_ is the page host's text key, sent with scripts and
// messages, and number_ is what the program sees as the frame id. The view finds it by the text
// key and passes reports to the lower-case methods, which raise its events.
class Frame final : public StubICoreWebView2Frame7<FrameBase> {
 public:
  Frame(std::string id, std::string name, UINT32 number) : id_(std::move(id)), name_(std::move(name)), number_(number) {}
  HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* name) override {
    note("ICoreWebView2Frame.get_Name");
    *name = co_string(name_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE IsDestroyed(BOOL* destroyed) override {
    note("ICoreWebView2Frame.IsDestroyed");
    *destroyed = destroyed_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_FrameId(UINT32* id) override {
    note("ICoreWebView2Frame5.get_FrameId");
    *id = number_;
    return S_OK;
  }
  // An event added to this list also needs its member below and a clear in destroy, or its
  // handlers would be held after the iframe is gone.
  EVENT(ICoreWebView2Frame, NameChanged, ICoreWebView2FrameNameChangedEventHandler, name_changed_)
  EVENT(ICoreWebView2Frame, Destroyed, ICoreWebView2FrameDestroyedEventHandler, destroyed_event_)
  EVENT(ICoreWebView2Frame2, NavigationStarting, ICoreWebView2FrameNavigationStartingEventHandler, starting_)
  EVENT(ICoreWebView2Frame2, ContentLoading, ICoreWebView2FrameContentLoadingEventHandler, content_)
  EVENT(ICoreWebView2Frame2, NavigationCompleted, ICoreWebView2FrameNavigationCompletedEventHandler, completed_)
  EVENT(ICoreWebView2Frame2, DOMContentLoaded, ICoreWebView2FrameDOMContentLoadedEventHandler, dom_loaded_)
  EVENT(ICoreWebView2Frame2, WebMessageReceived, ICoreWebView2FrameWebMessageReceivedEventHandler, messages_)
  EVENT(ICoreWebView2Frame3, PermissionRequested, ICoreWebView2FramePermissionRequestedEventHandler, permissions_)
  EVENT(ICoreWebView2Frame6, ScreenCaptureStarting, ICoreWebView2FrameScreenCaptureStartingEventHandler, captures_)
  EVENT(ICoreWebView2Frame7, FrameCreated, ICoreWebView2FrameChildFrameCreatedEventHandler, children_)
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* done) override {
    note("ICoreWebView2Frame2.ExecuteScript");
    // Refused at once, since a destroyed iframe has no document left to run the script and the
    // completion handler would wait for an answer about it.
    if (destroyed_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    // The answer comes in a later message, after this call has returned, so the handler needs a
    // reference of its own until then. Passing null is allowed: the script still runs and its
    // result is dropped.
    auto keep = Ref<ICoreWebView2ExecuteScriptCompletedHandler>::retain(done);
    std::int64_t id = await_answer([keep](const json::object& answer) {
      if (keep) keep->Invoke(S_OK, widen(text_of(answer, "json")).c_str());
    });
    tell({{"op", "eval"}, {"id", id}, {"script", narrow(script)}, {"frame", id_}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR message) override {
    note("ICoreWebView2Frame2.PostWebMessageAsJson");
    std::string text = narrow(message);
    // Parsing is only a check; the text itself is what is sent. Bad JSON is refused even while web
    // messages are switched off, because the check comes before that test.
    if (!json::parse(text)) return E_INVALIDARG;
    // A destroyed frame or disabled messages drop the text, yet the caller gets S_OK. The "frame"
    // field is what sends it to this iframe and not to the top document.
    if (!destroyed_ && web_messages_enabled()) tell({{"op", "post"}, {"json", text}, {"frame", id_}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR message) override {
    note("ICoreWebView2Frame2.PostWebMessageAsString");
    // The field name tells the page host how to deliver the text: "string" as a plain string,
    // "json" as a value to be parsed. The text true thus arrives as four characters here and as a
    // boolean there.
    if (!destroyed_ && web_messages_enabled()) tell({{"op", "post"}, {"string", narrow(message)}, {"frame", id_}});
    return S_OK;
  }

  void message(ICoreWebView2WebMessageReceivedEventArgs* args) {
    messages_.raise(static_cast<ICoreWebView2Frame*>(this), args);
  }
  void child_created(Ref<ICoreWebView2Frame> child) {
    auto args = make<FrameCreatedArgs>(std::move(child));
    children_.raise(static_cast<ICoreWebView2Frame*>(this), args.get());
  }
  // The frame event is declared with the second version of the arguments and the view's with the
  // first, hence the explicit cast here and another in WebView::permission. Both lead to the same
  // object.
  void permission(PermissionArgs* args) {
    permissions_.raise(static_cast<ICoreWebView2Frame*>(this), static_cast<ICoreWebView2PermissionRequestedEventArgs2*>(args));
  }
  void renamed(std::string name) {
    // A report that repeats the current name raises nothing. Otherwise the new name is stored
    // before the event, so that get_Name called inside the handler already gives it.
    if (name == name_) return;
    name_ = std::move(name);
    name_changed_.raise(static_cast<ICoreWebView2Frame*>(this), static_cast<IUnknown*>(nullptr));
  }
  // Its handlers go with it.
  void destroy() {
    if (destroyed_) return;
    // Set before the event, so that a handler asking IsDestroyed gets TRUE and its scripts are
    // refused. The lists are cleared after the event, as otherwise nobody would hear it. The check
    // above makes a second call do nothing.
    destroyed_ = TRUE;
    destroyed_event_.raise(static_cast<ICoreWebView2Frame*>(this), static_cast<IUnknown*>(nullptr));
    name_changed_.clear();
    destroyed_event_.clear();
    starting_.clear();
    content_.clear();
    completed_.clear();
    dom_loaded_.clear();
    messages_.clear();
    permissions_.clear();
    captures_.clear();
    children_.clear();
  }
  // The page host's id of the iframe around this one, or empty when that is the top document.
  // WebView::permission follows it outwards.
  std::string parent;

 private:
  std::string id_, name_;
  UINT32 number_;
  BOOL destroyed_ = FALSE;
  Event<ICoreWebView2FrameNameChangedEventHandler> name_changed_;
  Event<ICoreWebView2FrameDestroyedEventHandler> destroyed_event_;
  Event<ICoreWebView2FrameNavigationStartingEventHandler> starting_;
  Event<ICoreWebView2FrameContentLoadingEventHandler> content_;
  Event<ICoreWebView2FrameNavigationCompletedEventHandler> completed_;
  Event<ICoreWebView2FrameDOMContentLoadedEventHandler> dom_loaded_;
  Event<ICoreWebView2FrameWebMessageReceivedEventHandler> messages_;
  Event<ICoreWebView2FramePermissionRequestedEventHandler> permissions_;
  Event<ICoreWebView2FrameScreenCaptureStartingEventHandler> captures_;
  Event<ICoreWebView2FrameChildFrameCreatedEventHandler> children_;
};

// --- Settings, web view, controller, environment -----------------------------------------

struct Filter {
  std::string uri;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context;
  // Empty for a filter added through the older method, which has no source kinds. That is kept
  // apart from every real value, because the page host treats the two sorts differently.
  std::optional<COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS> kinds;
  // Compares the kinds as well. A filter for "*" added with source kinds is therefore not removed
  // by the older remove call for "*", which looks for one without kinds.
  bool operator==(const Filter&) const = default;
};

class WebView;
// Points to the view without owning it; the controller's reference is what this code keeps it
// alive with. Reports from the page host carry no view id, so there is one current view, the one
// made last.
WebView* the_view = nullptr;
// The program's window, known from the moment a controller is asked for. The control commands act
// on it, and before that it is null.
HWND parent_window = nullptr;

using ViewBase = Object<ICoreWebView2_22, &IID_ICoreWebView2_22, &IID_ICoreWebView2, &IID_ICoreWebView2_2,
                        &IID_ICoreWebView2_3, &IID_ICoreWebView2_4, &IID_ICoreWebView2_5, &IID_ICoreWebView2_6,
                        &IID_ICoreWebView2_7, &IID_ICoreWebView2_8, &IID_ICoreWebView2_9, &IID_ICoreWebView2_10,
                        &IID_ICoreWebView2_11, &IID_ICoreWebView2_12, &IID_ICoreWebView2_13, &IID_ICoreWebView2_14,
                        &IID_ICoreWebView2_15, &IID_ICoreWebView2_16, &IID_ICoreWebView2_17, &IID_ICoreWebView2_18,
                        &IID_ICoreWebView2_19, &IID_ICoreWebView2_20, &IID_ICoreWebView2_21>;

// Works in two directions. Calls from the program become "op" lines through tell and mostly return
// at once; reports from the page host come through received to the lower-case methods, which raise
// the events. Everything runs on the UI thread, so the lists and maps have no lock.
class WebView final : public StubICoreWebView2_22<ViewBase> {
 public:
  WebView() { the_view = this; }
  ~WebView() override {
    // A newer view may have taken the place already, and the end of an older one must not wipe it
    // out.
    if (the_view == this) the_view = nullptr;
  }

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
    note("ICoreWebView2.get_Settings");
    return settings_.out(settings);
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
    note("ICoreWebView2.get_Source");
    *uri = co_string(source);
    return S_OK;
  }
  // Sends the request and nothing more. Source does not change here; it follows when the page host
  // reports sourceChanged, and the navigation events come as reports of their own.
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    note("ICoreWebView2.Navigate " + narrow(uri));
    if (closed) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    tell({{"op", "navigate"}, {"url", narrow(uri)}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reload() override {
    note("ICoreWebView2.Reload");
    if (closed) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    tell({{"op", "reload"}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Stop() override {
    note("ICoreWebView2.Stop");
    tell({{"op", "stop"}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* title) override {
    note("ICoreWebView2.get_DocumentTitle");
    *title = co_string("");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* full) override {
    note("ICoreWebView2.get_ContainsFullScreenElement");
    *full = FALSE;
    return S_OK;
  }
  // An event added here needs its member below and a clear in close, so that no handler of the
  // program is held once the controller is closed.
  EVENT(ICoreWebView2, NavigationStarting, ICoreWebView2NavigationStartingEventHandler, starting_)
  EVENT(ICoreWebView2, ContentLoading, ICoreWebView2ContentLoadingEventHandler, content_)
  EVENT(ICoreWebView2, SourceChanged, ICoreWebView2SourceChangedEventHandler, source_changed_)
  EVENT(ICoreWebView2, HistoryChanged, ICoreWebView2HistoryChangedEventHandler, history_)
  EVENT(ICoreWebView2, NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler, completed_)
  EVENT(ICoreWebView2, FrameNavigationStarting, ICoreWebView2NavigationStartingEventHandler, frame_starting_)
  EVENT(ICoreWebView2, FrameNavigationCompleted, ICoreWebView2NavigationCompletedEventHandler, frame_completed_)
  EVENT(ICoreWebView2, ScriptDialogOpening, ICoreWebView2ScriptDialogOpeningEventHandler, dialogs_)
  EVENT(ICoreWebView2, PermissionRequested, ICoreWebView2PermissionRequestedEventHandler, permissions_)
  EVENT(ICoreWebView2, ProcessFailed, ICoreWebView2ProcessFailedEventHandler, failures_)
  EVENT(ICoreWebView2, WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler, messages_)
  EVENT(ICoreWebView2, NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler, new_windows_)
  EVENT(ICoreWebView2, DocumentTitleChanged, ICoreWebView2DocumentTitleChangedEventHandler, titles_)
  EVENT(ICoreWebView2, ContainsFullScreenElementChanged, ICoreWebView2ContainsFullScreenElementChangedEventHandler,
        full_screen_)
  EVENT(ICoreWebView2, WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler, requests_)
  EVENT(ICoreWebView2, WindowCloseRequested, ICoreWebView2WindowCloseRequestedEventHandler, close_requests_)
  EVENT(ICoreWebView2_2, DOMContentLoaded, ICoreWebView2DOMContentLoadedEventHandler, dom_loaded_)
  EVENT(ICoreWebView2_4, FrameCreated, ICoreWebView2FrameCreatedEventHandler, frames_)

  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) override {
    note("ICoreWebView2.AddScriptToExecuteOnDocumentCreated");
    // Kept until the page host answers with scriptAdded, because this call returns first. The
    // "identifier" in that answer is what the program later passes to
    // RemoveScriptToExecuteOnDocumentCreated.
    auto keep = Ref<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>::retain(done);
    std::int64_t id = await_answer([keep](const json::object& answer) {
      if (keep) keep->Invoke(S_OK, widen(text_of(answer, "identifier")).c_str());
    });
    tell({{"op", "addScript"}, {"id", id}, {"source", narrow(script)}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) override {
    note("ICoreWebView2.RemoveScriptToExecuteOnDocumentCreated");
    tell({{"op", "removeScript"}, {"identifier", narrow(id)}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* done) override {
    note("ICoreWebView2.ExecuteScript");
    auto keep = Ref<ICoreWebView2ExecuteScriptCompletedHandler>::retain(done);
    std::int64_t id = await_answer([keep](const json::object& answer) {
      if (keep) keep->Invoke(S_OK, widen(text_of(answer, "json")).c_str());
    });
    // Without a "frame" field the script is meant for the top document; Frame::ExecuteScript sends
    // the same operation with one.
    tell({{"op", "eval"}, {"id", id}, {"script", narrow(script)}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR message) override {
    note("ICoreWebView2.PostWebMessageAsJson");
    std::string text = narrow(message);
    if (!json::parse(text)) return E_INVALIDARG;
    if (web_messages_enabled()) tell({{"op", "post"}, {"json", text}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR message) override {
    note("ICoreWebView2.PostWebMessageAsString");
    if (web_messages_enabled()) tell({{"op", "post"}, {"string", narrow(message)}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri,
                                                          COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    note("ICoreWebView2.AddWebResourceRequestedFilter " + narrow(uri) + " " + std::to_string(context));
    return add_filter({narrow(uri), context, std::nullopt});
  }
  HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(LPCWSTR uri,
                                                             COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    note("ICoreWebView2.RemoveWebResourceRequestedFilter " + narrow(uri) + " " + std::to_string(context));
    return remove_filter({narrow(uri), context, std::nullopt});
  }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilterWithRequestSourceKinds(
      LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
      COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) override {
    note("ICoreWebView2_22.AddWebResourceRequestedFilterWithRequestSourceKinds " + narrow(uri) + " " +
         std::to_string(context) + " " + std::to_string(kinds));
    // A filter with no source kind could match nothing, so it is refused before it is stored or
    // sent.
    if (kinds == COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_NONE) return E_INVALIDARG;
    return add_filter({narrow(uri), context, kinds});
  }
  HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilterWithRequestSourceKinds(
      LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
      COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) override {
    note("ICoreWebView2_22.RemoveWebResourceRequestedFilterWithRequestSourceKinds " + narrow(uri));
    return remove_filter({narrow(uri), context, kinds});
  }

  // --- what the page host reports ---

  void navigation_starting(const json::object& m) {
    // The id is the page host's own and goes back with the verdict below. The user flag counts
    // only when the field is really a boolean true; a missing one or another type reads as false.
    auto args = make<NavigationStartingArgs>(text_of(m, "url"), static_cast<UINT64>(number_of(m, "id")),
                                             m.contains("userInitiated") && m.at("userInitiated").is_bool() &&
                                                 m.at("userInitiated").as_bool());
    starting_.raise(static_cast<ICoreWebView2*>(this), args.get());
    // Sent even when the program has no handler for the event, then with cancel false. Handlers
    // have run to the end when raise returns, so cancel_ is final here.
    tell({{"op", "navigation"}, {"id", number_of(m, "id")}, {"cancel", args->cancel_ != FALSE}});
  }
  void content_loading(const json::object& m) {
    // The commit and the end name their navigation in "nav", whereas the start uses "id" for the
    // same purpose.
    auto args = make<ContentArgs>(static_cast<UINT64>(number_of(m, "nav")));
    content_.raise(static_cast<ICoreWebView2*>(this), args.get());
  }
  void navigation_completed(const json::object& m) {
    const auto* ok = m.if_contains("ok");
    bool success = ok && ok->is_bool() && ok->as_bool();
    // The runtime's status says little on success, so UNKNOWN goes with it. Any failure is given
    // as OPERATION_CANCELED whatever its cause, so a handler can tell success from failure here
    // but not one failure from another.
    auto args = make<CompletedArgs>(static_cast<UINT64>(number_of(m, "nav")), success,
                                    success ? COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN
                                            : COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
    completed_.raise(static_cast<ICoreWebView2*>(this), args.get());
  }
  void source_changed() {
    // received has already stored the new address, so get_Source in a handler gives the new one.
    // The handlers get null in place of arguments.
    source_changed_.raise(static_cast<ICoreWebView2*>(this), static_cast<ICoreWebView2SourceChangedEventArgs*>(nullptr));
  }
  // The top document's messages are the view's; an iframe's are its frame object's.
  void message(const json::object& m) {
    // Applies to iframes as well: the one setting of the view switches off both directions for the
    // whole page.
    if (!web_messages_enabled()) return;
    // Empty when the page posted something other than a string. An empty string posted by the page
    // is still a string, and the optional keeps the two apart.
    std::optional<std::string> text;
    if (const auto* s = m.if_contains("string"); s && s->is_string()) text = std::string(s->get_string());
    auto args = make<MessageArgs>(text_of(m, "source"), text_of(m, "json"), text);
    if (std::string frame = text_of(m, "frame"); !frame.empty()) {
      // A message from an iframe that is no longer in the map is dropped. It must not fall through
      // to the view, whose handlers would take it for one from the top document.
      if (auto at = frames_by_id_.find(frame); at != frames_by_id_.end()) at->second->message(args.get());
      return;
    }
    messages_.raise(static_cast<ICoreWebView2*>(this), args.get());
  }
  // FrameCreated: the view's for its own iframes, a frame's for those inside it.
  void frame_created(const json::object& m) {
    std::string id = text_of(m, "frame");
    // Numbers are counted up from 1 and not used again, even after an iframe is destroyed.
    auto frame = make<Frame>(id, text_of(m, "name"), static_cast<UINT32>(++frame_numbers_));
    frame->parent = text_of(m, "parent");
    // Stored before the event is raised, so that the frame can be found already if a handler runs
    // a message loop of its own and more reports come in.
    frames_by_id_[id] = frame;
    Ref<ICoreWebView2Frame> as_frame(frame);
    if (frame->parent.empty()) {
      auto args = make<FrameCreatedArgs>(as_frame);
      frames_.raise(static_cast<ICoreWebView2*>(this), args.get());
    } else if (auto at = frames_by_id_.find(frame->parent); at != frames_by_id_.end()) {
      at->second->child_created(as_frame);
    }
  }
  void frame_named(const json::object& m) {
    if (auto at = frames_by_id_.find(text_of(m, "frame")); at != frames_by_id_.end()) at->second->renamed(text_of(m, "name"));
  }
  void frame_destroyed(const json::object& m) {
    auto at = frames_by_id_.find(text_of(m, "frame"));
    if (at == frames_by_id_.end()) return;
    // Holds the frame while it is taken out of the map and then destroyed; the map's reference may
    // have been the last one. It is taken out first, so a lookup during the Destroyed handlers no
    // longer finds it.
    Ref<Frame> frame = at->second;
    frames_by_id_.erase(at);
    frame->destroy();
  }
  // A permission request: an iframe's goes to its frame and those around it first, and
  // reaches the view unless one of them handled it.
  void permission(const json::object& m) {
    static const std::map<std::string, COREWEBVIEW2_PERMISSION_KIND> kinds{
        {"microphone", COREWEBVIEW2_PERMISSION_KIND_MICROPHONE},
        {"camera", COREWEBVIEW2_PERMISSION_KIND_CAMERA},
        {"clipboardRead", COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ},
        {"notifications", COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS},
        {"geolocation", COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION}};
    // A name that is not in the table still makes an event, with the unknown kind, so that the
    // page host gets its answer in that case too.
    auto kind = kinds.find(text_of(m, "kind"));
    auto outcome = std::make_shared<Outcome>();
    const auto* user = m.if_contains("userInitiated");
    auto args = make<PermissionArgs>(text_of(m, "url"),
                                     kind == kinds.end() ? COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION : kind->second,
                                     user && user->is_bool() && user->as_bool(), outcome);
    std::int64_t id = number_of(m, "id");
    PermissionArgs* raw = args.get();
    Ref<PermissionArgs> keep = args;
    // The answer may be sent long after this method has returned. keep holds the arguments until
    // then, and raw is the same object, used for reading its fields.
    outcome->decide = [keep, raw, id] {
      const char* state = raw->state_ == COREWEBVIEW2_PERMISSION_STATE_ALLOW  ? "allow"
                          : raw->state_ == COREWEBVIEW2_PERMISSION_STATE_DENY ? "deny"
                                                                               : "default";
      tell({{"op", "permission"}, {"id", id}, {"state", state}, {"saves", raw->saves_ != FALSE}});
    };
    // Walks outwards by parent. For iframe b inside iframe a, b is asked first, then a, and last
    // the view below. The walk stops when a handler sets Handled or takes a deferral, and also at
    // an id that is not in the map, after which the view is still asked.
    for (std::string at = text_of(m, "frame"); !at.empty() && !raw->handled_ && !outcome->deferred;) {
      auto found = frames_by_id_.find(at);
      if (found == frames_by_id_.end()) break;
      Ref<Frame> frame = found->second;
      frame->permission(raw);
      at = frame->parent;
    }
    // A deferral taken in a frame also keeps the view out: the decision then belongs to whoever
    // holds that deferral.
    if (!raw->handled_ && !outcome->deferred)
      permissions_.raise(static_cast<ICoreWebView2*>(this), static_cast<ICoreWebView2PermissionRequestedEventArgs*>(raw));
    // Without a deferral the answer goes out now. If a handler took one and completed it before
    // returning, the answer has been sent and deferred is still set, so nothing is sent twice.
    if (!outcome->deferred) outcome->settle();
  }
  // The cast holds because settings_ is made as a Settings object below and is not replaced.
  bool messages_enabled() const { return static_cast<Settings*>(settings_.get())->IsWebMessageEnabled; }
  void request(const json::object& m) {
    // Headers come as a list of [name, value] pairs. An entry that is not exactly two strings is
    // skipped, and the others are kept in their order.
    HeaderList headers;
    if (const auto* h = m.if_contains("headers"); h && h->is_array())
      for (const auto& pair : h->get_array())
        if (pair.is_array() && pair.get_array().size() == 2 && pair.get_array()[0].is_string() &&
            pair.get_array()[1].is_string())
          headers.emplace_back(std::string(pair.get_array()[0].get_string()),
                               std::string(pair.get_array()[1].get_string()));
    // Request ids are text, unlike the numeric ids of the other reports, and go back unchanged.
    std::string id = text_of(m, "id");
    auto exchange = std::make_shared<Exchange>();
    // The number is taken over as it is, so the page host has to send the runtime's own values for
    // the resource context.
    exchange->context = static_cast<COREWEBVIEW2_WEB_RESOURCE_CONTEXT>(number_of(m, "context"));
    auto request = make<Request>(text_of(m, "method"), text_of(m, "url"), std::move(headers),
                                 valdrun::wire::base64_decode(text_of(m, "body")));
    auto args = make<RequestArgs>(Ref<ICoreWebView2WebResourceRequest>::retain(request.get()), exchange);
    requests_.raise(static_cast<ICoreWebView2*>(this), args.get());
    // Looks for the response when it runs, so one set after the handler returned but before the
    // deferral is completed is still used. The exchange is shared with the arguments and kept
    // alive by this function.
    auto answer = [exchange, id] {
      // Relies on the response being one made by Environment::CreateWebResourceResponse, whose
      // class this is; another implementation of the interface would not have these fields.
      auto* response = static_cast<Response*>(exchange->response.get());
      if (!response) {
        // No response: on to the network, as the runtime lets it go.
        tell({{"op", "continue"}, {"id", id}});
        return;
      }
      json::array list;
      // Sent as pairs and not as an object, because a header such as Set-Cookie may occur more
      // than once and an object would keep one of them.
      for (const auto& [name, value] : response->headers) list.push_back(json::array{name, value});
      tell({{"op", "respond"},
            {"id", id},
            {"status", response->status},
            {"reason", response->reason},
            {"headers", std::move(list)},
            {"body", valdrun::wire::base64_encode(response->body)}});
    };
    // Three cases: no deferral answers now, a deferral completed inside the handler also answers
    // now, and an open one leaves the answer to on_complete. Without the second test a deferral
    // completed early would store a callback after its moment had passed.
    if (exchange->deferred && !exchange->completed)
      exchange->on_complete = answer;
    else
      answer();
  }
  void new_window(const json::object& m) {
    auto outcome = std::make_shared<Outcome>();
    const auto* user = m.if_contains("userInitiated");
    auto args = make<NewWindowArgs>(text_of(m, "url"), user && user->is_bool() && user->as_bool(), outcome);
    std::int64_t id = number_of(m, "id");
    NewWindowArgs* raw = args.get();
    Ref<NewWindowArgs> keep = args;
    // Holds the arguments until the outcome settles, as for permissions. If nobody sets Handled,
    // the page host is told false and may open the window.
    outcome->decide = [keep, raw, id] {
      tell({{"op", "newWindow"}, {"id", id}, {"handled", raw->handled_ != FALSE}});
    };
    new_windows_.raise(static_cast<ICoreWebView2*>(this), args.get());
    if (!outcome->deferred) outcome->settle();
  }
  void process_failed(const std::string& kind) {
    // Any kind other than "browser" counts as the renderer. lost passes "browser" itself when the
    // connection ends.
    auto args = make<ProcessFailedArgs>(kind == "browser" ? COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED
                                                          : COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
    failures_.raise(static_cast<ICoreWebView2*>(this), args.get());
  }

  // The runtime lets go of the program's handlers when the controller closes.
  void close() {
    // Set first: from here on received drops reports for this view, and Navigate and Reload are
    // refused.
    closed = true;
    starting_.clear();
    frame_starting_.clear();
    completed_.clear();
    frame_completed_.clear();
    content_.clear();
    source_changed_.clear();
    history_.clear();
    dialogs_.clear();
    permissions_.clear();
    failures_.clear();
    messages_.clear();
    new_windows_.clear();
    titles_.clear();
    full_screen_.clear();
    requests_.clear();
    close_requests_.clear();
    dom_loaded_.clear();
    frames_.clear();
    // The map is emptied before the frames are destroyed. Their Destroyed handlers still run, and
    // whatever they set off cannot change the map that is being walked.
    for (auto& [id, frame] : std::exchange(frames_by_id_, {})) frame->destroy();
  }

  std::string source = "about:blank";
  bool closed = false;

 private:
  HRESULT add_filter(Filter filter) {
    // Equal filters are not merged. One added twice is listed twice and takes two removals to
    // disappear.
    filters_.push_back(std::move(filter));
    send_filters();
    return S_OK;
  }
  HRESULT remove_filter(const Filter& filter) {
    // Needs an exact match of pattern, context and kinds, and takes out the first one found.
    // Without a match the list is untouched and nothing is sent.
    auto at = std::find(filters_.begin(), filters_.end(), filter);
    if (at == filters_.end()) return E_INVALIDARG;
    filters_.erase(at);
    send_filters();
    return S_OK;
  }
  void send_filters() {
    // The complete list is sent after each change, an empty one included, so the page host can
    // replace what it had and need not follow single additions and removals.
    json::array list;
    for (const auto& f : filters_) {
      json::object o{{"uri", f.uri}, {"context", static_cast<int>(f.context)}};
      // The field is left out for the older sort of filter, which is how the page host tells them
      // apart. Going through unsigned keeps the value for all kinds, with its 32 bits set, at
      // 4294967295 and not -1.
      if (f.kinds) o["kinds"] = static_cast<std::int64_t>(static_cast<unsigned>(*f.kinds));
      list.push_back(std::move(o));
    }
    tell({{"op", "filters"}, {"list", std::move(list)}});
  }

  Ref<ICoreWebView2Settings> settings_ = make<Settings>();
  std::vector<Filter> filters_;
  std::map<std::string, Ref<Frame>> frames_by_id_;
  UINT32 frame_numbers_ = 0;
  Event<ICoreWebView2NavigationStartingEventHandler> starting_, frame_starting_;
  Event<ICoreWebView2NavigationCompletedEventHandler> completed_, frame_completed_;
  Event<ICoreWebView2ContentLoadingEventHandler> content_;
  Event<ICoreWebView2SourceChangedEventHandler> source_changed_;
  Event<ICoreWebView2HistoryChangedEventHandler> history_;
  Event<ICoreWebView2ScriptDialogOpeningEventHandler> dialogs_;
  Event<ICoreWebView2PermissionRequestedEventHandler> permissions_;
  Event<ICoreWebView2ProcessFailedEventHandler> failures_;
  Event<ICoreWebView2WebMessageReceivedEventHandler> messages_;
  Event<ICoreWebView2NewWindowRequestedEventHandler> new_windows_;
  Event<ICoreWebView2DocumentTitleChangedEventHandler> titles_;
  Event<ICoreWebView2ContainsFullScreenElementChangedEventHandler> full_screen_;
  Event<ICoreWebView2WebResourceRequestedEventHandler> requests_;
  Event<ICoreWebView2WindowCloseRequestedEventHandler> close_requests_;
  Event<ICoreWebView2DOMContentLoadedEventHandler> dom_loaded_;
  Event<ICoreWebView2FrameCreatedEventHandler> frames_;
};

// False while there is no view, so a message sent at such a time is dropped by the callers.
bool web_messages_enabled() { return the_view && the_view->messages_enabled(); }

class Controller;
Controller* the_controller = nullptr;

// Owns the view and ends it. Its own state is small: the bounds and the visibility are remembered
// for the getters, and of these just the size is passed on to the page host.
class Controller final
    : public StubICoreWebView2Controller<Object<ICoreWebView2Controller, &IID_ICoreWebView2Controller>> {
 public:
  Controller() { the_controller = this; }
  ~Controller() override {
    if (the_controller == this) the_controller = nullptr;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override {
    note("ICoreWebView2Controller.get_CoreWebView2");
    // After Close the view is not handed out any more, though a program that still holds it can
    // call it.
    if (closed_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    return Ref<ICoreWebView2>(view_).out(view);
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override {
    note("ICoreWebView2Controller.get_Bounds");
    *bounds = bounds_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    note("ICoreWebView2Controller.put_Bounds " + std::to_string(bounds.left) + " " + std::to_string(bounds.top) +
         " " + std::to_string(bounds.right) + " " + std::to_string(bounds.bottom));
    if (closed_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    bounds_ = bounds;
    // The page host has no use for the position, only for the size: left 10 and right 810 give a
    // width of 800. The getter returns the full rectangle.
    tell({{"op", "bounds"}, {"width", bounds.right - bounds.left}, {"height", bounds.bottom - bounds.top}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override {
    note("ICoreWebView2Controller.get_IsVisible");
    *visible = visible_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
    note(std::string("ICoreWebView2Controller.put_IsVisible ") + (visible ? "1" : "0"));
    visible_ = visible;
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
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override {
    note("ICoreWebView2Controller.get_ParentWindow");
    *parent = parent_window;
    return S_OK;
  }
  EVENT(ICoreWebView2Controller, AcceleratorKeyPressed, ICoreWebView2AcceleratorKeyPressedEventHandler, keys_)
  EVENT(ICoreWebView2Controller, GotFocus, ICoreWebView2FocusChangedEventHandler, got_focus_)
  EVENT(ICoreWebView2Controller, LostFocus, ICoreWebView2FocusChangedEventHandler, lost_focus_)
  EVENT(ICoreWebView2Controller, MoveFocusRequested, ICoreWebView2MoveFocusRequestedEventHandler, focus_requests_)
  EVENT(ICoreWebView2Controller, ZoomFactorChanged, ICoreWebView2ZoomFactorChangedEventHandler, zoom_)
  HRESULT STDMETHODCALLTYPE Close() override {
    note("ICoreWebView2Controller.Close");
    // A repeated Close succeeds without doing anything, so "close" is sent once for a controller.
    if (closed_) return S_OK;
    closed_ = true;
    keys_.clear();
    got_focus_.clear();
    lost_focus_.clear();
    focus_requests_.clear();
    zoom_.clear();
    // Runs before the page host is told. The Destroyed handlers of the iframes are called in here,
    // at a time when the view already counts as closed.
    view_->close();
    tell({{"op", "close"}});
    return S_OK;
  }

 private:
  // Made together with the controller, and its constructor makes it the current view. It must
  // exist before the program's completion handler runs, because that handler will ask for it.
  Ref<WebView> view_{new WebView()};
  RECT bounds_{};
  BOOL visible_ = TRUE;
  bool closed_ = false;
  Event<ICoreWebView2AcceleratorKeyPressedEventHandler> keys_;
  Event<ICoreWebView2FocusChangedEventHandler> got_focus_, lost_focus_;
  Event<ICoreWebView2MoveFocusRequestedEventHandler> focus_requests_;
  Event<ICoreWebView2ZoomFactorChangedEventHandler> zoom_;
};

class Environment final
    : public StubICoreWebView2Environment<Object<ICoreWebView2Environment, &IID_ICoreWebView2Environment>> {
 public:
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    note("ICoreWebView2Environment.CreateCoreWebView2Controller");
    if (!handler) return E_POINTER;
    // Both checks come before anything is stored or sent, so a refused call leaves no waiting
    // answer behind.
    if (!IsWindow(parent)) return E_INVALIDARG;
    parent_window = parent;
    // Left and top of a client rectangle are 0, so right and bottom are the first width and height
    // of the page.
    RECT client{};
    GetClientRect(parent, &client);
    auto keep = Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::retain(handler);
    // The controller is made when the page host has answered, not before. An "error" in the
    // answer, from the page host or from lost, becomes E_FAIL with a null controller.
    std::int64_t id = await_answer([keep](const json::object& answer) {
      if (!text_of(answer, "error").empty()) {
        keep->Invoke(E_FAIL, nullptr);
        return;
      }
      // This reference ends with the callback. As usual in COM, a program that wants to keep the
      // controller has to take its own inside Invoke.
      auto made = make<Controller>();
      keep->Invoke(S_OK, made.get());
    });
    tell({{"op", "controller"}, {"id", id}, {"width", client.right}, {"height", client.bottom}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** response) override {
    note("ICoreWebView2Environment.CreateWebResourceResponse " + std::to_string(status) + " " + narrow(reason));
    // The content stream is read here, when the response is made, and not when it is sent; the
    // response then carries the bytes for WebView::request to encode.
    return make<Response>(status, narrow(reason), header_lines(narrow(headers)), read_all(content)).out(response);
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override {
    note("ICoreWebView2Environment.get_BrowserVersionString");
    *version = co_string("stand-in");
    return S_OK;
  }
  EVENT(ICoreWebView2Environment, NewBrowserVersionAvailable, ICoreWebView2NewBrowserVersionAvailableEventHandler,
        versions_)

 private:
  Event<ICoreWebView2NewBrowserVersionAvailableEventHandler> versions_;
};

// --- What the page host reports, and what the test does to the window ---------------------

json::value window_info() {
  // Room for 511 characters and the closing zero; GetWindowTextW cuts a longer title.
  wchar_t title[512] = {};
  GetWindowTextW(parent_window, title, 512);
  RECT client{};
  GetClientRect(parent_window, &client);
  // The icon set on the window itself comes first, and the one of its window class is used when
  // there is none. If neither exists, the answer says "none".
  auto icon = reinterpret_cast<HICON>(SendMessageW(parent_window, WM_GETICON, ICON_BIG, 0));
  if (!icon) icon = reinterpret_cast<HICON>(GetClassLongPtrW(parent_window, GCLP_HICON));
  std::string icon_size = "none";
  if (ICONINFO info{}; icon && GetIconInfo(icon, &info)) {
    BITMAP bitmap{};
    GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
    icon_size = std::to_string(bitmap.bmWidth) + "x" + std::to_string(bitmap.bmHeight);
    // GetIconInfo makes new bitmaps for the caller, so they are deleted here; the icon belongs to
    // the program and is left alone.
    if (info.hbmColor) DeleteObject(info.hbmColor);
    if (info.hbmMask) DeleteObject(info.hbmMask);
  }
  return json::object{{"width", client.right}, {"height", client.bottom}, {"icon", icon_size}, {"title", narrow(title)}};
}

void control(const json::object& m) {
  std::string what = text_of(m, "do");
  // Stays null for a command that gives no result, such as "close", and for one that is not known.
  json::value value = nullptr;
  if (what == "close") {
    note("(control) close");
    // Posted, not sent, so that the reply below goes out even if the program's close handling
    // opens a dialog and waits.
    PostMessageW(parent_window, WM_CLOSE, 0, 0);
  } else if (what == "click") {
    std::string text = text_of(m, "text");
    // A command of 0 stands for an entry that was not found: nothing is posted then, and the test
    // gets false.
    UINT command = find_command(GetMenu(parent_window), widen(text));
    note("(control) click " + text + (command ? "" : " not found"));
    // An lparam of 0 and a high word of 0 in wparam are how Windows marks a command as coming from
    // a menu.
    if (command) PostMessageW(parent_window, WM_COMMAND, command, 0);
    value = command != 0;
  } else if (what == "popup") {
    // The context menu the program tracks, played with keys (virtual-key codes) as a user
    // would choose from it; false while none is open.
    HWND menu = FindWindowW(L"#32768", nullptr);
    // "#32768" is the window class of system menus. While a menu is open, its own modal loop
    // dispatches messages, which is how this command can arrive at all in the middle of the
    // program's menu call.
    bool open = menu && IsWindowVisible(menu);
    note(std::string("(control) popup") + (open ? "" : " not open"));
    if (open) {
      if (const auto* keys = m.if_contains("keys"); keys && keys->is_array())
        for (const auto& key : keys->get_array())
          if (key.is_number()) {
            PostMessageW(menu, WM_KEYDOWN, key.to_number<WPARAM>(), 0);
            // The lparam of a key release as Windows defines it: a repeat count of 1, with the top
            // two bits saying that the key was down before and is now going up.
            PostMessageW(menu, WM_KEYUP, key.to_number<WPARAM>(), 0xC0000001);
          }
    }
    value = open;
  } else if (what == "info") {
    value = parent_window ? window_info() : json::value(nullptr);
  }
  // Sent for every command, known or not, with the id it came with, so the test is not left
  // waiting. For posted commands it means the message was queued, not that the program has acted
  // on it.
  tell({{"op", "done"}, {"id", number_of(m, "id")}, {"value", value}});
}

// Sorts the reports in three steps: control commands first, then answers to waiting calls, then
// events for the view. The first two come before the test for a view, since the environment and
// the controller are answered when none exists yet.
void received(const json::object& m) {
  std::string ev = text_of(m, "ev");
  if (ev == "control") return control(m);
  if (const auto* id = m.if_contains("id"); id && id->is_number() &&
      (ev == "environment" || ev == "controller" || ev == "scriptAdded" || ev == "evalDone")) {
    auto at = waiting.find(id->to_number<std::int64_t>());
    // An answer nobody waits for, for example a repeated one, is dropped.
    if (at == waiting.end()) return;
    // Moved out and erased before it runs, because the callback calls into the program, which may
    // start new calls and so add to the same map.
    auto then = std::move(at->second);
    waiting.erase(at);
    return then(m);
  }
  if (!the_view || the_view->closed) return;
  if (ev == "navigationStarting") return the_view->navigation_starting(m);
  if (ev == "contentLoading") return the_view->content_loading(m);
  if (ev == "navigationCompleted") return the_view->navigation_completed(m);
  if (ev == "sourceChanged") {
    // Stored before the event, so that handlers reading get_Source get the new address.
    the_view->source = text_of(m, "url");
    return the_view->source_changed();
  }
  if (ev == "message") return the_view->message(m);
  if (ev == "request") return the_view->request(m);
  if (ev == "newWindow") return the_view->new_window(m);
  if (ev == "processFailed") return the_view->process_failed(text_of(m, "kind"));
  if (ev == "frameCreated") return the_view->frame_created(m);
  if (ev == "frameNamed") return the_view->frame_named(m);
  if (ev == "frameDestroyed") return the_view->frame_destroyed(m);
  if (ev == "permission") return the_view->permission(m);
}

// The browser is gone with the page host: as the runtime's browser process ending.
void lost() {
  note("(page host gone)");
  // The map is emptied first, so a call started by one of these callbacks does not disturb the
  // loop. Environment and controller requests see the "error" field and fail, so the program does
  // not wait for ever.
  for (auto& [id, then] : std::exchange(waiting, {})) then(json::object{{"error", "the page host is gone"}});
  if (the_view && !the_view->closed) the_view->process_failed("browser");
}

// The profile folder as the page host (outside Wine) finds it.
std::string unix_path(PCWSTR windows_path) {
  using ToUnix = char*(CDECL*)(LPCWSTR);
  // Looked up at run time because Wine's kernel32 has this function and that of Windows does not;
  // linking to it would keep the library from loading there. Without it, or without a folder, the
  // result is empty.
  auto to_unix = reinterpret_cast<ToUnix>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!to_unix || !windows_path) return {};
  char* path = to_unix(windows_path);
  if (!path) return {};
  std::string out = path;
  // The text was allocated by Wine on the process heap, so it is copied first and then freed with
  // HeapFree.
  HeapFree(GetProcessHeap(), 0, path);
  return out;
}

}  // namespace

// The entry point the program calls. The first call sets up the record, the window and the
// connection; each later one reuses them and asks the page host for another environment.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  // A static is initialised once, and its result is kept: if the first connection failed, later
  // calls fail as well without trying again.
  static bool started = [] {
    ui_thread = GetCurrentThreadId();
    // Opened before the first note below, so that this very call is in the record.
    calls.open(environment_variable(L"VALDRUN_STANDIN_CALLS"));
    WNDCLASSEXW cls{};
    cls.cbSize = sizeof cls;
    cls.lpfnWndProc = task_proc;
    cls.hInstance = GetModuleHandleW(nullptr);
    cls.lpszClassName = L"ValdrunPageRuntime";
    RegisterClassExW(&cls);
    // Has to exist before connect_host, whose reading thread posts to it at once. Being made here
    // also binds it to the calling thread, which is therefore where the callbacks and events run.
    tasks = CreateWindowExW(0, cls.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, cls.hInstance,
                            nullptr);
    return connect_host(environment_variable(L"VALDRUN_PAGE_HOST"));
  }();
  std::string args;
  if (options) {
    LPWSTR text = nullptr;
    if (SUCCEEDED(options->get_AdditionalBrowserArguments(&text))) args = narrow(text);
    // Accepts null, so it is right for a getter that failed or gave no text too.
    CoTaskMemFree(text);
  }
  note("CreateCoreWebView2EnvironmentWithOptions browser=" +
       (browser_folder ? narrow(browser_folder) : std::string("(none)")) +
       " data=" + (data_folder ? narrow(data_folder) : std::string("(none)")) + " args=" + args);
  // The checks come after the note, so that refused calls are recorded as well.
  if (!handler) return E_POINTER;
  // No page host is a machine without the runtime.
  if (!started) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  // The environment is delivered by a later message, never inside this call, so the handler is
  // held until then.
  auto keep = Ref<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::retain(handler);
  std::int64_t id = await_answer([keep](const json::object& answer) {
    if (!text_of(answer, "error").empty()) {
      keep->Invoke(E_FAIL, nullptr);
      return;
    }
    auto made = make<Environment>();
    keep->Invoke(S_OK, made.get());
  });
  // The profile is sent as a path of the host system, or empty when no folder was given or it
  // could not be converted.
  tell({{"op", "environment"}, {"id", id}, {"args", args}, {"profile", unix_path(data_folder)}});
  return S_OK;
}
