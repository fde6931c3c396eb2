/*
 * Adapts the WebView2 COM API to the engine's runtime, environment and view interfaces. Control
 * passes down a chain: the runtime loads the loader DLL and asks for an environment, the
 * environment asks for a controller, and the controller yields the view. Both creation steps
 * finish through a callback kept in a shared slot that is emptied before the callback is called,
 * so an immediate failure and a completion handler can't both report. Events come in through COM
 * handler objects wrapping std::function; the view stores their registration tokens and takes the
 * handlers off before it closes, because several of them hold a raw pointer to it. Requests leave
 * the view with a deferral object that keeps them open until they are answered.
 */
#include "platform/win32/webview2.hpp"

// clang-format off
#include <windows.h>
#include <objbase.h>
#include <shlwapi.h>
#include <WebView2.h>
// clang-format on

#include "platform/win32/com.hpp"
#include "platform/win32/message_loop.hpp"
#include "platform/win32/os.hpp"
#include "platform/win32/webview.hpp"

namespace valdrun::platform::win32 {

namespace {

// The system's text for a status; a Windows error wrapped in a status reads as that error.
std::string webview2_error(HRESULT status) {
  // For example, 0x80070005 has the Win32 facility, so only its low part, 5 (access denied), is
  // looked up; 0x80004005 (E_FAIL) has another facility and is looked up whole.
  unsigned long code =
      HRESULT_FACILITY(status) == FACILITY_WIN32 ? HRESULT_CODE(status) : static_cast<unsigned long>(status);
  return "WebView2 error: " + system_message(code);
}

// A string the runtime handed over (CoTaskMemAlloc), as UTF-8.
std::string take_string(LPWSTR raw) {
  // The text is copied before the memory goes back. A null pointer gives an empty string, and
  // CoTaskMemFree accepts null, so the free needs no test.
  std::string text = raw ? narrow(raw) : std::string();
  CoTaskMemFree(raw);
  return text;
}

// The runtime's callback interfaces all have one Invoke; one class serves them all.
template <typename Interface, const IID* Iid, typename... Args>
class Handler final : public ComObject<Interface, Iid> {
 public:
  using Fn = std::function<HRESULT(Args...)>;
  // The function object lives as long as the COM object, so whatever it captures is held until the
  // last reference to the handler is released.
  explicit Handler(Fn fn) : fn_(std::move(fn)) {}

  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    // An exception must not unwind into the COM caller, so the call goes through guarded_or with
    // E_FAIL as its fallback. Interface pointers among the arguments are lent for the length of
    // the call; a callback that keeps one has to retain it.
    return guarded_or<HRESULT>(E_FAIL, [&] { return fn_(args...); });
  }

 private:
  Fn fn_;
};

// The argument types are deduced from the std::function, which is why callers spell that type out:
// a bare lambda would give the compiler nothing to deduce from.
template <typename Interface, const IID* Iid, typename... Args>
Com<Interface> make_handler(std::function<HRESULT(Args...)> fn) {
  // A raw pointer goes straight into Com here because the reference is already ours; pointers lent
  // by the runtime go through Com's retain instead.
  return Com<Interface>(new Handler<Interface, Iid, Args...>(std::move(fn)));
}

using EnvironmentDone = ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler;
using ControllerDone = ICoreWebView2CreateCoreWebView2ControllerCompletedHandler;
using RequestEvent = ICoreWebView2WebResourceRequestedEventHandler;
using MessageEvent = ICoreWebView2WebMessageReceivedEventHandler;
using KeyEvent = ICoreWebView2AcceleratorKeyPressedEventHandler;
using ContentEvent = ICoreWebView2ContentLoadingEventHandler;
using FailureEvent = ICoreWebView2ProcessFailedEventHandler;
using ScriptAdded = ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler;
using FrameEvent = ICoreWebView2FrameCreatedEventHandler;
using ChildFrameEvent = ICoreWebView2FrameChildFrameCreatedEventHandler;
using FrameMessageEvent = ICoreWebView2FrameWebMessageReceivedEventHandler;
using FrameGoneEvent = ICoreWebView2FrameDestroyedEventHandler;
using PermissionEvent = ICoreWebView2PermissionRequestedEventHandler;
using NewWindowEvent = ICoreWebView2NewWindowRequestedEventHandler;

// The interface of a later runtime version, or none where the runtime predates it.
template <typename T>
Com<T> query(IUnknown* object, const IID& iid) {
  Com<T> out;
  // A null object and a refused interface both end as an empty Com, so callers just test the
  // result. The template type and the IID must name the same interface, since the cast hides a
  // mismatch.
  if (!object || FAILED(object->QueryInterface(iid, reinterpret_cast<void**>(out.put())))) return Com<T>();
  return out;
}

// Copies text into memory the receiver frees with CoTaskMemFree. The extra element is the
// terminator: "abc" takes 4 elements, 8 bytes with a 2-byte wchar_t. Returns null when the
// allocation fails.
LPWSTR co_string(const std::wstring& text) {
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (out) std::copy(text.c_str(), text.c_str() + text.size() + 1, out);
  return out;
}

// The options of environment creation, as the runtime reads them.
class Options final
    : public ComObject<ICoreWebView2EnvironmentOptions, &IID_ICoreWebView2EnvironmentOptions> {
 public:
  explicit Options(std::wstring browser_args) : args_(std::move(browser_args)) {}

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
    return get(args_, value);
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
    return put(args_, value);
  }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return get(language_, value); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override { return put(language_, value); }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return get(version_, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
    return put(version_, value);
  }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    if (!allow) return E_POINTER;
    *allow = single_sign_on_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) override {
    single_sign_on_ = allow;
    return S_OK;
  }

 private:
  // Hands out a fresh copy that the caller owns, so the field stays untouched whatever the caller
  // does with it. An empty field still gives an allocated, empty string; a null result means that
  // memory ran out.
  static HRESULT get(const std::wstring& field, LPWSTR* value) {
    if (!value) return E_POINTER;
    *value = co_string(field);
    return *value ? S_OK : E_OUTOFMEMORY;
  }
  static HRESULT put(std::wstring& field, LPCWSTR value) {
    // Null is a legal way to clear the setting, and assigning a null pointer to a wstring would be
    // undefined, hence the substitute.
    field = value ? value : L"";
    return S_OK;
  }

  std::wstring args_;
  std::wstring language_;
  // The runtime version this SDK was written against; older runtimes are refused.
  std::wstring version_ = VALDRUN_WEBVIEW2_TARGET_VERSION;
  BOOL single_sign_on_ = FALSE;
};

// Copies the request's headers out of the COM collection. A missing collection or iterator gives
// an empty list rather than an error.
Headers read_headers(ICoreWebView2HttpRequestHeaders* headers) {
  Headers out;
  Com<ICoreWebView2HttpHeadersCollectionIterator> it;
  if (!headers || FAILED(headers->GetIterator(it.put())) || !it) return out;
  BOOL has = FALSE;
  // The iterator starts on the first header, so the position is tested before it is read; an empty
  // collection leaves the loop at once.
  while (SUCCEEDED(it->get_HasCurrentHeader(&has)) && has) {
    LPWSTR name = nullptr;
    LPWSTR value = nullptr;
    // Both strings are taken only on success, and take_string frees them. A header that can't be
    // read is passed over and the walk goes on.
    if (SUCCEEDED(it->GetCurrentHeader(&name, &value))) out.add(take_string(name), take_string(value));
    BOOL more = FALSE;
    if (FAILED(it->MoveNext(&more)) || !more) break;
  }
  return out;
}

// Drains the stream into memory. A null stream, which is what a request without a body has, gives
// empty bytes.
Bytes read_stream(IStream* stream) {
  Bytes out;
  if (!stream) return out;
  std::uint8_t chunk[64 * 1024];
  for (;;) {
    ULONG got = 0;
    HRESULT hr = stream->Read(chunk, sizeof chunk, &got);
    // The bytes are added before the status is looked at, because the last read may return data
    // together with S_FALSE. If reads fill the chunk, a body of 100,000 bytes comes as 65,536,
    // then 34,464. With got starting at 0, a read that delivers nothing adds nothing.
    out.insert(out.end(), chunk, chunk + got);
    if (FAILED(hr) || hr == S_FALSE || got == 0) break;
  }
  return out;
}

const wchar_t* reason_phrase(int status) {
  switch (status) {
    case 200: return L"OK";
    case 204: return L"No Content";
    case 400: return L"Bad Request";
    case 403: return L"Forbidden";
    case 404: return L"Not Found";
    case 405: return L"Method Not Allowed";
    case 500: return L"Internal Server Error";
    // The number carries the meaning and the phrase is only text, so a status not listed, such as
    // 302, goes out with an empty phrase.
    default: return L"";
  }
}

// One intercepted request held open until it is answered. It owns references to what the answer
// needs, so it can outlive the event callback that made it. A deferral_ that is still set means no
// answer has been given; complete gives it away, so complete is to be called at most once.
class Deferral final : public engine::Deferral {
 public:
  Deferral(Com<ICoreWebView2Environment> environment, Com<ICoreWebView2WebResourceRequestedEventArgs> args,
           Com<ICoreWebView2Deferral> deferral)
      : environment_(std::move(environment)), args_(std::move(args)), deferral_(std::move(deferral)) {}
  // Completed without a response, the runtime would send the request on to the network,
  // invoke key and all: one never answered is ended with a response of its own.
  ~Deferral() override {
    // After complete has run, deferral_ is empty and nothing more is sent. The virtual call is
    // fine in this destructor because the class is final and its members are still alive.
    if (deferral_) complete(ended_call_response());
  }

  void complete(SchemeResponse response) override {
    // The runtime takes the headers as one block with a CRLF after each, for example
    // "Content-Type: text/html\r\nCache-Control: no-store\r\n".
    std::wstring headers;
    for (const auto& [name, value] : response.headers.entries())
      headers += widen(name + ": " + value + "\r\n");
    // SHCreateMemStream copies the bytes into the stream, so the stream doesn't depend on
    // response.body, which goes away when this call ends.
    Com<IStream> body(SHCreateMemStream(response.body.data(), static_cast<UINT>(response.body.size())));
    Com<ICoreWebView2WebResourceResponse> answer;
    if (SUCCEEDED(environment_->CreateWebResourceResponse(
            body.get(), response.status, reason_phrase(response.status), headers.c_str(), answer.put())))
      args_->put_Response(answer.get());
    // Complete lets the runtime go on with the request, so it must come after put_Response. The
    // member is emptied first, so that the destructor finds the request already answered; the
    // explicit assignment makes that hold whatever the move leaves behind.
    Com<ICoreWebView2Deferral> deferral = std::move(deferral_);
    deferral_ = Com<ICoreWebView2Deferral>();
    deferral->Complete();
  }

 private:
  Com<ICoreWebView2Environment> environment_;
  Com<ICoreWebView2WebResourceRequestedEventArgs> args_;
  Com<ICoreWebView2Deferral> deferral_;
};

// One web view and its event registrations. There is a single token slot for each kind of event,
// and the destructor removes only the token in the slot, so register each kind at most once. The
// request, message, permission and frame handlers reach back into this object through a raw
// pointer.
class View final : public engine::View {
 public:
  View(Com<ICoreWebView2Environment> environment, Com<ICoreWebView2Controller> controller,
       Com<ICoreWebView2> webview)
      : environment_(std::move(environment)),
        controller_(std::move(controller)),
        webview_(std::move(webview)) {}
  // Handlers come off first, while the webview still works and the members they use still exist.
  // Close comes last because it shuts down the webview that the remove calls act on.
  ~View() override {
    if (request_token_) webview_->remove_WebResourceRequested(*request_token_);
    if (message_token_) webview_->remove_WebMessageReceived(*message_token_);
    if (key_token_) controller_->remove_AcceleratorKeyPressed(*key_token_);
    if (content_token_) webview_->remove_ContentLoading(*content_token_);
    if (failure_token_) webview_->remove_ProcessFailed(*failure_token_);
    if (permission_token_) webview_->remove_PermissionRequested(*permission_token_);
    if (new_window_token_) webview_->remove_NewWindowRequested(*new_window_token_);
    if (frame_token_) {
      // The registration was made through this later interface, so its removal has to go through
      // it too.
      if (auto v4 = query<ICoreWebView2_4>(webview_.get(), IID_ICoreWebView2_4)) v4->remove_FrameCreated(*frame_token_);
    }
    // Forgetting clears each frame's pointer to this view, so a frame callback that still arrives
    // finds no view and does nothing.
    for (auto& frame : frames_) frame->forget();
    frames_.clear();
    controller_->Close();
  }

  Result<> set_bounds(PhysicalSize size) override {
    // The rectangle is relative to the parent window's client area. With the origin at 0,0, right
    // and bottom equal the size: 800 by 600 gives {0, 0, 800, 600}.
    RECT bounds{0, 0, static_cast<LONG>(size.width), static_cast<LONG>(size.height)};
    return check(controller_->put_Bounds(bounds));
  }

  // Stops at the first setting that fails and returns its error; settings made before it stay in
  // force. The settings found only on later interfaces are skipped without an error where the
  // runtime doesn't have them.
  Result<> apply(const engine::ViewSettings& settings) override {
    Com<ICoreWebView2Settings> s;
    if (auto ok = check(webview_->get_Settings(s.put())); !ok) return ok;
    if (auto ok = check(s->put_IsStatusBarEnabled(settings.status_bar)); !ok) return ok;
    if (auto ok = check(s->put_AreDefaultContextMenusEnabled(settings.default_context_menu)); !ok) return ok;
    if (auto ok = check(s->put_IsZoomControlEnabled(settings.zoom_control)); !ok) return ok;
    if (auto ok = check(s->put_AreDevToolsEnabled(settings.devtools)); !ok) return ok;
    // Menu accelerators still come first: the runtime raises its accelerator-key event for
    // these keys either way, and a key taken there goes nowhere else.
    if (auto s3 = query<ICoreWebView2Settings3>(s.get(), IID_ICoreWebView2Settings3)) {
      if (auto ok = check(s3->put_AreBrowserAcceleratorKeysEnabled(settings.browser_keys)); !ok) return ok;
    }
    if (auto s5 = query<ICoreWebView2Settings5>(s.get(), IID_ICoreWebView2Settings5)) {
      if (auto ok = check(s5->put_IsPinchZoomEnabled(settings.pinch_zoom)); !ok) return ok;
    }
    if (auto s6 = query<ICoreWebView2Settings6>(s.get(), IID_ICoreWebView2Settings6)) {
      if (auto ok = check(s6->put_IsSwipeNavigationEnabled(settings.swipe_navigation)); !ok) return ok;
    }
    return {};
  }

  // The old filter sees the top-level document and its frames of the same origin only; a
  // frame of another origin would reach the network with its calls. Every call is still
  // classified by its own Origin header.
  Result<> add_request_filter(const std::string& uri_pattern) override {
    std::wstring uri = widen(uri_pattern);
    // A filter only selects requests. The runtime raises its request event for matching URIs
    // alone, so this and on_request have to be used together.
    if (auto v22 = query<ICoreWebView2_22>(webview_.get(), IID_ICoreWebView2_22)) {
      return check(v22->AddWebResourceRequestedFilterWithRequestSourceKinds(
          uri.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL));
    }
    return check(webview_->AddWebResourceRequestedFilter(uri.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL));
  }

  // Turns a runtime request into an engine::Request and passes it on with a Deferral. The handler
  // may answer after the event has returned. WebView2 objects belong to the thread that created
  // them, so the answer has to be given on that thread.
  Result<> on_request(engine::RequestHandler handler) override {
    auto callback = make_handler<RequestEvent, &IID_ICoreWebView2WebResourceRequestedEventHandler>(
        std::function<HRESULT(ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs*)>(
            [this, handler = std::move(handler)](ICoreWebView2*,
                                                 ICoreWebView2WebResourceRequestedEventArgs* args) {
              engine::Request request;
              Com<ICoreWebView2WebResourceRequest> raw;
              if (FAILED(args->get_Request(raw.put())) || !raw) return S_OK;
              LPWSTR text = nullptr;
              if (SUCCEEDED(raw->get_Uri(&text))) request.uri = take_string(text);
              // The same variable serves two getters. A string is taken only after a success, and
              // the reset keeps the pointer already freed by take_string from being seen again.
              text = nullptr;
              if (SUCCEEDED(raw->get_Method(&text))) request.method = take_string(text);
              Com<ICoreWebView2HttpRequestHeaders> headers;
              if (SUCCEEDED(raw->get_Headers(headers.put()))) request.headers = read_headers(headers.get());
              Com<IStream> content;
              // The body is read in full here, before the handler runs, so the engine works on
              // plain bytes and never touches the COM stream.
              if (SUCCEEDED(raw->get_Content(content.put()))) request.body = read_stream(content.get());
              Com<ICoreWebView2Deferral> deferral;
              // The deferral must be obtained before the callback returns; without one the runtime
              // treats the request as settled at that point.
              if (FAILED(args->GetDeferral(deferral.put()))) return S_OK;
              // args is only lent for this call, so the Deferral retains its own reference in
              // order to set the response later.
              handler(std::move(request),
                      std::make_unique<Deferral>(
                          environment_, Com<ICoreWebView2WebResourceRequestedEventArgs>::retain(args),
                          std::move(deferral)));
              return S_OK;
            }));
    EventRegistrationToken token{};
    auto ok = check(webview_->add_WebResourceRequested(callback.get(), &token));
    if (ok) request_token_ = token;
    return ok;
  }

  // A failure to start is returned and added is then never called. Otherwise the return value
  // means only that the request was accepted, and added gets the outcome later. The script runs in
  // documents created after it has been registered, so wait for added before a navigation that
  // relies on it.
  Result<> add_document_script(const std::string& script, std::function<void(Result<>)> added) override {
    auto done = std::make_shared<std::function<void(Result<>)>>(std::move(added));
    auto callback = make_handler<ScriptAdded, &IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
        std::function<HRESULT(HRESULT, LPCWSTR)>([done](HRESULT status, LPCWSTR) {
          // The slot is emptied before the call, so a repeated invocation finds nothing, and what
          // the callback captured is released once it has run.
          if (auto finish = std::exchange(*done, nullptr)) finish(check(status));
          return S_OK;
        }));
    auto ok = check(webview_->AddScriptToExecuteOnDocumentCreated(widen(script).c_str(), callback.get()));
    // Drops the callback at once, so that the error reaches the caller by the return value alone.
    if (!ok) *done = nullptr;
    return ok;
  }

  Result<> on_message(engine::MessageHandler handler) override {
    // Stored in the view rather than captured, because the top-level event and the frame events
    // both end in message(), which reads it from here. It is set before registration so that the
    // first message finds it.
    message_handler_ = std::move(handler);
    auto callback = make_handler<MessageEvent, &IID_ICoreWebView2WebMessageReceivedEventHandler>(
        std::function<HRESULT(ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*)>(
            [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
              message(args);
              return S_OK;
            }));
    EventRegistrationToken token{};
    auto ok = check(webview_->add_WebMessageReceived(callback.get(), &token));
    if (!ok) return ok;
    message_token_ = token;
    // The view's own event carries the top-level document's messages only; a frame's come
    // through the frame, each with that frame's document URL, as every frame's window.ipc
    // does on Linux. A runtime without frame events has no window.chrome.webview in frames.
    if (auto v4 = query<ICoreWebView2_4>(webview_.get(), IID_ICoreWebView2_4)) {
      auto frames = make_handler<FrameEvent, &IID_ICoreWebView2FrameCreatedEventHandler>(
          std::function<HRESULT(ICoreWebView2*, ICoreWebView2FrameCreatedEventArgs*)>(
              [this](ICoreWebView2*, ICoreWebView2FrameCreatedEventArgs* args) {
                Com<ICoreWebView2Frame> frame;
                // This event reports the frames directly under the top-level document; watch_frame
                // takes over for those nested deeper.
                if (SUCCEEDED(args->get_Frame(frame.put())) && frame) watch_frame(std::move(frame));
                return S_OK;
              }));
      EventRegistrationToken frame_token{};
      // The result of on_message speaks for the top-level event alone. If the frame event can't be
      // registered, the token stays empty and the call still succeeds.
      if (SUCCEEDED(v4->add_FrameCreated(frames.get(), &frame_token))) frame_token_ = frame_token;
    }
    return ok;
  }

  // ContentLoading is the commit: the navigation has turned into a new document, which has
  // not run anything yet. NavigationStarting comes before the outcome is known (a cancelled
  // navigation, a download or an empty answer keep the old document and its listeners), and
  // NavigationCompleted after the new document's scripts may have called the host.
  // Same-document navigations (fragments, the history API) raise neither.
  Result<> on_new_document(std::function<void()> handler) override {
    // The event arguments aren't consulted, so the handler also runs when the new document is the
    // runtime's own error page.
    auto callback = make_handler<ContentEvent, &IID_ICoreWebView2ContentLoadingEventHandler>(
        std::function<HRESULT(ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*)>(
            [handler = std::move(handler)](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) {
              handler();
              return S_OK;
            }));
    EventRegistrationToken token{};
    auto ok = check(webview_->add_ContentLoading(callback.get(), &token));
    if (ok) content_token_ = token;
    return ok;
  }

  Result<> on_accelerator_key(std::function<bool(unsigned)> handler) override {
    auto callback = make_handler<KeyEvent, &IID_ICoreWebView2AcceleratorKeyPressedEventHandler>(
        std::function<HRESULT(ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs*)>(
            [handler = std::move(handler)](ICoreWebView2Controller*,
                                           ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
              COREWEBVIEW2_KEY_EVENT_KIND kind{};
              UINT key = 0;
              if (FAILED(args->get_KeyEventKind(&kind)) || FAILED(args->get_VirtualKey(&key))) return S_OK;
              // System key-down covers keys pressed with Alt, such as Alt+F4. Key-up events are
              // passed over, or one press would reach the handler twice.
              if (kind != COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN &&
                  kind != COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN)
                return S_OK;
              // A true answer claims the key and keeps it from the browser and the page; false
              // leaves it to them. The handler gets only the virtual key code, so it has to find
              // out the state of Ctrl, Shift and Alt itself.
              if (handler(key)) args->put_Handled(TRUE);
              return S_OK;
            }));
    EventRegistrationToken token{};
    auto ok = check(controller_->add_AcceleratorKeyPressed(callback.get(), &token));
    if (ok) key_token_ = token;
    return ok;
  }

  // Passes on just the failures the host has to act on. A kind that can't be read or isn't listed
  // is dropped without calling the handler.
  Result<> on_process_failed(std::function<void(Failure)> handler) override {
    auto callback = make_handler<FailureEvent, &IID_ICoreWebView2ProcessFailedEventHandler>(
        std::function<HRESULT(ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*)>(
            [handler = std::move(handler)](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
              COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
              if (FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
              switch (kind) {
                case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED: handler(Failure::Browser); break;
                // The main frame's renderer; a frame's or a helper's is recovered by the runtime.
                case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED: handler(Failure::RendererExited); break;
                case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
                  handler(Failure::RendererUnresponsive);
                  break;
                default: break;
              }
              return S_OK;
            }));
    EventRegistrationToken token{};
    auto ok = check(webview_->add_ProcessFailed(callback.get(), &token));
    if (ok) failure_token_ = token;
    return ok;
  }

  Result<> on_permission(
      std::function<engine::PermissionAnswer(const engine::PermissionRequest&)> handler) override {
    auto callback = make_handler<PermissionEvent, &IID_ICoreWebView2PermissionRequestedEventHandler>(
        std::function<HRESULT(ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs*)>(
            [this, handler = std::move(handler)](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
              COREWEBVIEW2_PERMISSION_KIND kind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
              // Refused unless every step says otherwise.
              if (FAILED(args->get_PermissionKind(&kind))) kind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
              // Kinds without a case below, such as camera or geolocation, stay Other and still go
              // to the handler, which decides on them like the rest.
              engine::PermissionRequest request{engine::Permission::Other, {}, {}};
              switch (kind) {
                case COREWEBVIEW2_PERMISSION_KIND_MICROPHONE: request.permission = engine::Permission::Microphone; break;
                case COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ:
                  request.permission = engine::Permission::ClipboardRead;
                  break;
                case COREWEBVIEW2_PERMISSION_KIND_AUTOPLAY: request.permission = engine::Permission::Autoplay; break;
                default: break;
              }
              LPWSTR text = nullptr;
              if (SUCCEEDED(args->get_Uri(&text))) request.requesting_url = take_string(text);
              text = nullptr;
              // The two URLs can differ: requesting_url is the origin that asks, which may be an
              // embedded frame, while page_url is the top-level document.
              if (SUCCEEDED(webview_->get_Source(&text))) request.page_url = take_string(text);
              // Starting from deny means that only an explicit answer loosens it. DEFAULT isn't a
              // refusal: it leaves the decision to the runtime, which may show its own prompt.
              COREWEBVIEW2_PERMISSION_STATE state = COREWEBVIEW2_PERMISSION_STATE_DENY;
              switch (handler(request)) {
                case engine::PermissionAnswer::Allow: state = COREWEBVIEW2_PERMISSION_STATE_ALLOW; break;
                case engine::PermissionAnswer::RuntimeAsks: state = COREWEBVIEW2_PERMISSION_STATE_DEFAULT; break;
                case engine::PermissionAnswer::Deny: break;
              }
              // Set for a refusal as well, because an event whose state is left alone counts as
              // DEFAULT and could bring up the prompt.
              args->put_State(state);
              return S_OK;
            }));
    EventRegistrationToken token{};
    auto ok = check(webview_->add_PermissionRequested(callback.get(), &token));
    if (ok) permission_token_ = token;
    return ok;
  }

  // Handled without a window of the host's: the page's window.open gets a window that
  // loads nothing, and a link's target opens nothing.
  Result<> refuse_new_windows() override {
    auto callback = make_handler<NewWindowEvent, &IID_ICoreWebView2NewWindowRequestedEventHandler>(
        std::function<HRESULT(ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*)>(
            [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
              // Without this the runtime would open a popup window of its own for the request.
              args->put_Handled(TRUE);
              return S_OK;
            }));
    EventRegistrationToken token{};
    auto ok = check(webview_->add_NewWindowRequested(callback.get(), &token));
    if (ok) new_window_token_ = token;
    return ok;
  }

  Result<> set_visible(bool visible) override { return check(controller_->put_IsVisible(visible ? TRUE : FALSE)); }

  // Success means that the navigation was started. Whether the page loads is not known yet when
  // this returns.
  Result<> navigate(const std::string& url) override { return check(webview_->Navigate(widen(url).c_str())); }

  Result<> reload() override { return check(webview_->Reload()); }

  Result<> focus() override { return check(controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC)); }

  // The runtime places popups such as drop-down lists by screen position, so the host calls this
  // when its window moves even though the bounds within the parent are unchanged.
  Result<> parent_moved() override { return check(controller_->NotifyParentWindowPositionChanged()); }

  Result<> execute_script(const std::string& script) override {
    // With no completion handler, the script's result and any exception it throws are discarded;
    // the return value says only whether the script was accepted.
    return check(webview_->ExecuteScript(widen(script).c_str(), nullptr));
  }

 private:
  // Turns a status into a Result. FAILED looks at the sign alone, so S_FALSE (1) counts as success
  // just as S_OK does.
  static Result<> check(HRESULT hr) {
    if (FAILED(hr)) return std::unexpected(webview2_error(hr));
    return {};
  }

  // One frame whose messages the view hears, until the frame or the view goes.
  class Frame {
   public:
    Frame(View& view, Com<ICoreWebView2Frame> frame) : view_(&view), frame_(std::move(frame)) {}
    // Cuts the link in both directions: it takes the handlers off the frame, then clears view_.
    // Both the view's destructor and the frame's own destroyed event call it, and a null view_
    // makes a second call do nothing.
    void forget() {
      if (!view_) return;
      if (auto f2 = query<ICoreWebView2Frame2>(frame_.get(), IID_ICoreWebView2Frame2); f2 && message_token_)
        f2->remove_WebMessageReceived(*message_token_);
      if (gone_token_) frame_->remove_Destroyed(*gone_token_);
      if (auto f7 = query<ICoreWebView2Frame7>(frame_.get(), IID_ICoreWebView2Frame7); f7 && child_token_)
        f7->remove_FrameCreated(*child_token_);
      view_ = nullptr;
    }
    // Not owned. It stays valid because the view calls forget on its frames before it goes;
    // callbacks must test it before use.
    View* view_;
    Com<ICoreWebView2Frame> frame_;
    std::optional<EventRegistrationToken> message_token_, gone_token_, child_token_;
  };

  // Registers for a frame's messages, child frames and end, then adds it to frames_. Interfaces
  // the runtime lacks are skipped, and a registration that fails just leaves its token empty.
  void watch_frame(Com<ICoreWebView2Frame> raw) {
    auto frame = std::make_shared<Frame>(*this, std::move(raw));
    // The callbacks are held by the COM frame, which Frame itself holds. A shared pointer in them
    // would close a cycle and keep the frame alive for good, so they capture a weak one.
    std::weak_ptr<Frame> weak = frame;
    // Borrowed from the Frame object on the heap, so it stays good when the shared pointer is
    // moved into frames_ at the end.
    ICoreWebView2Frame* f = frame->frame_.get();
    if (auto f2 = query<ICoreWebView2Frame2>(f, IID_ICoreWebView2Frame2)) {
      auto callback = make_handler<FrameMessageEvent, &IID_ICoreWebView2FrameWebMessageReceivedEventHandler>(
          std::function<HRESULT(ICoreWebView2Frame*, ICoreWebView2WebMessageReceivedEventArgs*)>(
              [weak](ICoreWebView2Frame*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                auto frame = weak.lock();
                if (frame && frame->view_) frame->view_->message(args);
                return S_OK;
              }));
      EventRegistrationToken token{};
      if (SUCCEEDED(f2->add_WebMessageReceived(callback.get(), &token))) frame->message_token_ = token;
    }
    // Frames inside frames, where the runtime reports them.
    if (auto f7 = query<ICoreWebView2Frame7>(f, IID_ICoreWebView2Frame7)) {
      auto callback = make_handler<ChildFrameEvent, &IID_ICoreWebView2FrameChildFrameCreatedEventHandler>(
          std::function<HRESULT(ICoreWebView2Frame*, ICoreWebView2FrameCreatedEventArgs*)>(
              [weak](ICoreWebView2Frame*, ICoreWebView2FrameCreatedEventArgs* args) {
                auto frame = weak.lock();
                Com<ICoreWebView2Frame> child;
                // Nested frames come back through watch_frame, so any depth is covered, and they
                // sit in the same flat list as their parents. A child's entry doesn't depend on
                // its parent's.
                if (frame && frame->view_ && SUCCEEDED(args->get_Frame(child.put())) && child)
                  frame->view_->watch_frame(std::move(child));
                return S_OK;
              }));
      EventRegistrationToken token{};
      if (SUCCEEDED(f7->add_FrameCreated(callback.get(), &token))) frame->child_token_ = token;
    }
    auto gone = make_handler<FrameGoneEvent, &IID_ICoreWebView2FrameDestroyedEventHandler>(
        std::function<HRESULT(ICoreWebView2Frame*, IUnknown*)>([weak](ICoreWebView2Frame*, IUnknown*) {
          // This lock keeps the Frame alive while the entry in frames_ is erased; otherwise the
          // object could be destroyed in the middle of its own callback.
          auto frame = weak.lock();
          if (!frame || !frame->view_) return S_OK;
          // Saved first because forget clears view_, and the list to erase from belongs to the
          // view.
          View* view = frame->view_;
          frame->forget();
          std::erase(view->frames_, frame);
          return S_OK;
        }));
    EventRegistrationToken token{};
    if (SUCCEEDED(f->add_Destroyed(gone.get(), &token))) frame->gone_token_ = token;
    // The list holds the lasting strong reference. Without it the Frame would end with this
    // function and the weak pointers in its callbacks would find nothing.
    frames_.push_back(std::move(frame));
  }

  // Only strings are messages of the bridge; anything else is not for the host.
  void message(ICoreWebView2WebMessageReceivedEventArgs* args) {
    if (!message_handler_) return;
    LPWSTR message = nullptr;
    // The call fails when the page posted something other than a string, such as an object, and
    // such a message is dropped here.
    if (FAILED(args->TryGetWebMessageAsString(&message))) return;
    LPWSTR source = nullptr;
    // The status isn't needed: on failure source stays null and take_string turns that into an
    // empty URL.
    args->get_Source(&source);
    message_handler_(take_string(message), take_string(source));
  }

  Com<ICoreWebView2Environment> environment_;
  Com<ICoreWebView2Controller> controller_;
  Com<ICoreWebView2> webview_;
  engine::MessageHandler message_handler_;
  std::vector<std::shared_ptr<Frame>> frames_;
  // An empty optional means that the handler was never registered, or that registering it failed,
  // so the destructor has nothing to remove for it.
  std::optional<EventRegistrationToken> frame_token_;
  std::optional<EventRegistrationToken> permission_token_;
  std::optional<EventRegistrationToken> new_window_token_;
  std::optional<EventRegistrationToken> request_token_;
  std::optional<EventRegistrationToken> message_token_;
  std::optional<EventRegistrationToken> key_token_;
  std::optional<EventRegistrationToken> content_token_;
  std::optional<EventRegistrationToken> failure_token_;
};

class Environment final : public engine::Environment {
 public:
  explicit Environment(Com<ICoreWebView2Environment> environment) : environment_(std::move(environment)) {}

  // Creates a view inside the parent window. done gets either the view or the error, and it may
  // run before this returns when creation can't even be started.
  void create_view(HWND parent, engine::Created<engine::View> done) override {
    auto shared_done = std::make_shared<engine::Created<engine::View>>(std::move(done));
    auto callback =
        make_handler<ControllerDone, &IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
            std::function<HRESULT(HRESULT, ICoreWebView2Controller*)>(
                [environment = environment_, shared_done](HRESULT status,
                                                          ICoreWebView2Controller* controller) {
                  // Taking the callback out of the slot makes whoever comes first, this handler or
                  // the failure branch below, the only one to report.
                  auto finish = std::exchange(*shared_done, nullptr);
                  if (!finish) return S_OK;
                  if (FAILED(status) || !controller) {
                    // A success status without a controller is still a failure. E_FAIL stands in
                    // for it, since the text for S_OK would describe a success.
                    finish(std::unexpected(webview2_error(FAILED(status) ? status : E_FAIL)));
                    return S_OK;
                  }
                  Com<ICoreWebView2> webview;
                  if (HRESULT hr = controller->get_CoreWebView2(webview.put()); FAILED(hr)) {
                    finish(std::unexpected(webview2_error(hr)));
                    return S_OK;
                  }
                  // The controller is lent for this callback and so is retained. The environment
                  // was captured by value, not through this, so the Environment object may be gone
                  // by the time the controller arrives.
                  finish(std::make_unique<View>(environment, Com<ICoreWebView2Controller>::retain(controller),
                                                std::move(webview)));
                  return S_OK;
                }));
    HRESULT hr = environment_->CreateCoreWebView2Controller(parent, callback.get());
    if (FAILED(hr)) {
      if (auto finish = std::exchange(*shared_done, nullptr)) finish(std::unexpected(webview2_error(hr)));
    }
  }

 private:
  Com<ICoreWebView2Environment> environment_;
};

using CreateEnvironment =
    HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

// Owns the loader module, which is loaded at the first create_environment and kept for later ones
// until this object is destroyed.
class Runtime final : public engine::Runtime {
 public:
  ~Runtime() override {
    if (loader_) FreeLibrary(loader_);
  }

  void create_environment(const engine::EnvironmentOptions& options,
                          engine::Created<engine::Environment> done) override {
    auto create = load();
    if (!create) {
      // done runs inside this call when the loader can't be had, so the caller must be ready for
      // it before create_environment returns.
      done(std::unexpected(create.error()));
      return;
    }
    auto shared_done = std::make_shared<engine::Created<engine::Environment>>(std::move(done));
    auto callback =
        make_handler<EnvironmentDone, &IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
            std::function<HRESULT(HRESULT, ICoreWebView2Environment*)>(
                [shared_done](HRESULT status, ICoreWebView2Environment* environment) {
                  auto finish = std::exchange(*shared_done, nullptr);
                  if (!finish) return S_OK;
                  if (FAILED(status) || !environment) {
                    finish(std::unexpected(webview2_error(FAILED(status) ? status : E_FAIL)));
                  } else {
                    finish(std::make_unique<Environment>(Com<ICoreWebView2Environment>::retain(environment)));
                  }
                  return S_OK;
                }));
    // The Com keeps the options alive through the call; the runtime adds its own reference if it
    // needs them for longer.
    Com<ICoreWebView2EnvironmentOptions> environment_options(new Options(widen(options.browser_args)));
    // The string has to be a named variable because the call below gets a pointer into it. With no
    // data folder the runtime gets null, not an empty path, and picks its default location.
    std::wstring folder = options.data_folder ? options.data_folder->wstring() : std::wstring();
    // With no runtime installed the loader fails at once and never calls the handler; a
    // failure it reports later comes through the handler. Either way done runs once.
    HRESULT hr = (*create)(nullptr, options.data_folder ? folder.c_str() : nullptr, environment_options.get(),
                           callback.get());
    if (FAILED(hr)) {
      if (auto finish = std::exchange(*shared_done, nullptr)) finish(std::unexpected(webview2_error(hr)));
    }
  }

 private:
  // The loader comes from the executable's own folder by its full path, never from the
  // search path; a missing one is an error like any other, not a system dialog.
  Result<CreateEnvironment> load() {
    // A failed load leaves loader_ null, so a later call tries again; after a success only the
    // function lookup is repeated.
    if (!loader_) {
      auto executable = executable_path();
      if (!executable) return std::unexpected(webview2_error(HRESULT_FROM_WIN32(GetLastError())));
      std::wstring path = (executable->parent_path() / L"WebView2Loader.dll").wstring();
      // The flags keep Windows from showing its own error boxes during the load. The mode applies
      // to the whole process, so the previous one is put back right after.
      UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
      // With this flag the DLL's own dependencies are looked for beginning in its folder rather
      // than the executable's; the flag calls for an absolute path.
      loader_ = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
      // Read before the error mode is restored, since any further system call may overwrite the
      // last error.
      DWORD error = GetLastError();
      SetErrorMode(previous);
      // The error is wrapped as a status and webview2_error unwraps it again: 126, module not
      // found, becomes 0x8007007E and is looked up as 126.
      if (!loader_) return std::unexpected(webview2_error(HRESULT_FROM_WIN32(error)));
    }
    auto create = reinterpret_cast<CreateEnvironment>(
        reinterpret_cast<void*>(GetProcAddress(loader_, "CreateCoreWebView2EnvironmentWithOptions")));
    if (!create) return std::unexpected(webview2_error(HRESULT_FROM_WIN32(GetLastError())));
    return create;
  }

  HMODULE loader_ = nullptr;
};

}  // namespace

// Nothing is loaded yet, so this succeeds even where WebView2 is absent; that shows up as an error
// passed to done in create_environment.
std::unique_ptr<engine::Runtime> make_webview2_runtime() {
  return std::make_unique<Runtime>();
}

}  // namespace valdrun::platform::win32
