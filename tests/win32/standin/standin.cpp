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
//                           "browser"}, {"key": virtual-key}, {"click": "menu item text"},
//                           {"move": [x, y]}, {"activate": true}. At the end the window is
//                           closed as a user closes it.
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

namespace {

using valdrun::Bytes;
namespace json = valdrun::json;

// The length -1 makes both conversions count the terminating zero, so the string is one shorter
// than size: "ab" gives size 3 and a string of 2. The second call writes its zero onto the
// terminator the string already has. Null and empty text both come back empty.
std::string narrow(const wchar_t* text) {
  if (!text) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? size - 1 : 0, '\0');
  if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

// The mirror of narrow, with sizes in UTF-16 units instead of bytes. It reads through c_str(), so
// text with a zero byte inside is cut there.
std::wstring widen(const std::string& text) {
  int size = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring out(size > 0 ? size - 1 : 0, L'\0');
  if (size > 1) MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), size);
  return out;
}

// Text handed to the program through an out parameter must come from CoTaskMemAlloc, because under
// COM's rules the receiver frees it with CoTaskMemFree. The extra element carries the terminating
// zero, which the copy takes along from c_str().
LPWSTR co_string(const std::string& text) {
  std::wstring wide = widen(text);
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((wide.size() + 1) * sizeof(wchar_t)));
  std::copy(wide.c_str(), wide.c_str() + wide.size() + 1, out);
  return out;
}

std::string environment_variable(const wchar_t* name) {
  wchar_t value[4096];
  DWORD n = GetEnvironmentVariableW(name, value, 4096);
  // GetEnvironmentVariableW returns 0 for a variable that is unset or empty, and the needed size,
  // terminator included, when the buffer is too small. A value of 4095 characters still fits; a
  // longer one is treated as unset.
  return n > 0 && n < 4096 ? narrow(value) : std::string();
}

// --- The record -------------------------------------------------------------------------

class Record {
 public:
  void open(const std::string& path) {
    // An empty path leaves file_ null, and line() then drops what it is given, so a run without
    // the variable works but records nothing. Binary mode keeps each line end a single \n.
    if (!path.empty()) file_ = _wfopen(widen(path).c_str(), L"wb");
  }
  void line(const std::string& text) {
    // Calls may arrive on other threads too, and the lock keeps their lines whole. The flush after
    // each line hands it to the system at once, so the record up to that point survives if the
    // process dies.
    std::lock_guard lock(mutex_);
    if (!file_) return;
    std::fwrite(text.data(), 1, text.size(), file_);
    std::fputc('\n', file_);
    std::fflush(file_);
  }

 private:
  std::mutex mutex_;
  FILE* file_ = nullptr;
};

Record calls;
Record output;
// Set once, by the first call of the exported function, before anything is recorded. It is atomic
// because check_thread reads it from whatever thread a call arrives on.
std::atomic<DWORD> ui_thread{0};

// Every call of the program, and every reference it takes or lets go of, comes here first.
void check_thread(const char* what) {
  if (GetCurrentThreadId() != ui_thread) calls.line(std::string("wrong thread: ") + what);
}
void note(const std::string& call) {
  // A call from another thread leaves two lines, first "wrong thread: " with the call and then the
  // call itself, so the plain sequence of calls stays complete either way.
  check_thread(call.c_str());
  calls.line(call);
}

// --- COM objects ------------------------------------------------------------------------

template <typename Interface, const IID* Iid>
class Object : public Interface {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    check_thread("QueryInterface");
    if (!out) return E_POINTER;
    // This method knows IUnknown and the one interface the object was made for; a query for any
    // other, such as a later revision of the same interface, ends in E_NOINTERFACE with the out
    // pointer cleared.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, *Iid)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    check_thread("AddRef");
    return ++refs_;
  }
  ULONG STDMETHODCALLTYPE Release() override {
    check_thread("Release");
    // The count is kept in a local because refs_ is gone once the object has deleted itself. The
    // destructor is protected, so outside code has to let go through Release instead of deleting.
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  void note(const std::string& call) { ::note(call); }

 protected:
  virtual ~Object() = default;

 private:
  // Counting starts at 1: the creator already owns a reference. make() therefore adopts the new
  // object without AddRef; adding one there would keep the object alive for good.
  std::atomic<ULONG> refs_{1};
};

#include "stubs.hpp"

template <typename T>
class Ref {
 public:
  Ref() = default;
  // Takes over a reference the caller already owns, without AddRef. For a borrowed pointer, such
  // as a handler passed in by the program, use retain; adopting that one would release a reference
  // that belongs to the program.
  explicit Ref(T* adopted) : p_(adopted) {}
  static Ref retain(T* p) {
    if (p) p->AddRef();
    return Ref(p);
  }
  Ref(const Ref& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  // The argument is taken by value, so it already holds its own reference. After the swap it
  // carries the old pointer and releases it on return, which also makes self-assignment harmless.
  Ref& operator=(Ref o) {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Ref() {
    if (p_) p_->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_; }
  template <typename U>
  Ref(const Ref<U>& o) : p_(o.get()) {
    if (p_) p_->AddRef();
  }
  // Hands a new reference to an out parameter.
  template <typename U>
  HRESULT out(U** to) const {
    if (!to) return E_POINTER;
    *to = p_;
    if (p_) p_->AddRef();
    return S_OK;
  }

 private:
  T* p_ = nullptr;
};

template <typename T, typename... Args>
Ref<T> make(Args&&... args) {
  return Ref<T>(new T(std::forward<Args>(args)...));
}

// The handlers the program added for one event, by token.
template <typename Handler>
class Event {
 public:
  HRESULT add(Handler* handler, EventRegistrationToken* token) {
    if (!handler || !token) return E_POINTER;
    // Tokens count up from 1 and are not reused within an event, so a token still at zero matches
    // no handler. Removing an unknown token changes nothing and still returns S_OK.
    token->value = ++next_;
    handlers_.emplace_back(token->value, Ref<Handler>::retain(handler));
    return S_OK;
  }
  HRESULT remove(EventRegistrationToken token) {
    std::erase_if(handlers_, [&](const auto& entry) { return entry.first == token.value; });
    return S_OK;
  }
  template <typename Sender, typename Args>
  void raise(Sender* sender, Args* args) {
    // Handlers run from a copy, because one of them may add or remove handlers, or close the
    // controller and clear the list, while the loop is going. The copy holds references, so a
    // handler removed halfway stays alive and is still called in this round.
    auto now = handlers_;
    for (auto& [token, handler] : now) handler->Invoke(sender, args);
  }
  bool empty() const { return handlers_.empty(); }
  void clear() { handlers_.clear(); }

 private:
  std::vector<std::pair<std::int64_t, Ref<Handler>>> handlers_;
  std::int64_t next_ = 0;
};

// An event's add_ and remove_ methods over one Event member.
#define EVENT(Interface, Name, Handler, member)                                                    \
  HRESULT STDMETHODCALLTYPE add_##Name(Handler* handler, EventRegistrationToken* token) override { \
    note(#Interface ".add_" #Name);                                                                \
    return member.add(handler, token);                                                             \
  }                                                                                                \
  HRESULT STDMETHODCALLTYPE remove_##Name(EventRegistrationToken token) override {                 \
    note(#Interface ".remove_" #Name);                                                             \
    return member.remove(token);                                                                   \
  }

// --- The loop: the stand-in's own message-only window on the UI thread ------------------

constexpr UINT kRun = WM_APP + 7;
constexpr UINT_PTR kTick = 1;
constexpr UINT_PTR kSlow = 2;
HWND tasks = nullptr;
// The controller's answer for "close-slow", parked here until the kSlow timer fires. It holds
// references to the handler and the new controller meanwhile.
std::function<void()> slow_answer;
void tick();

LRESULT CALLBACK task_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kRun) {
    // The lparam is the heap-allocated function that later() posted, and this branch owns it.
    // Deleting it after the run also releases the references its captures hold, here on the UI
    // thread.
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
    // Timers repeat until killed, so this one is stopped first. The exchange empties slow_answer
    // before the call, so the answer is given once and its references go when run leaves scope.
    KillTimer(hwnd, kSlow);
    if (auto run = std::exchange(slow_answer, nullptr)) run();
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

// The task runs when the program's own message loop dispatches to the tasks window, after the
// current call has returned and in the order of posting. Until the program pumps messages, nothing
// queued here happens. Captures must own what they use, since the caller's arguments may be gone
// by then.
void later(std::function<void()> task) {
  PostMessageW(tasks, kRun, 0, reinterpret_cast<LPARAM>(new std::function<void()>(std::move(task))));
}

// --- Requests and responses ---------------------------------------------------------------

using HeaderList = std::vector<std::pair<std::string, std::string>>;

class HeaderIterator final
    : public StubICoreWebView2HttpHeadersCollectionIterator<Object<
          ICoreWebView2HttpHeadersCollectionIterator, &IID_ICoreWebView2HttpHeadersCollectionIterator>> {
 public:
  explicit HeaderIterator(HeaderList headers) : headers_(std::move(headers)) {}
  HRESULT STDMETHODCALLTYPE GetCurrentHeader(LPWSTR* name, LPWSTR* value) override {
    note("ICoreWebView2HttpHeadersCollectionIterator.GetCurrentHeader");
    // The position may stand one past the last header, and there is nothing to hand out there. An
    // empty list starts in that state.
    if (at_ >= headers_.size()) return E_INVALIDARG;
    *name = co_string(headers_[at_].first);
    *value = co_string(headers_[at_].second);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_HasCurrentHeader(BOOL* has) override {
    note("ICoreWebView2HttpHeadersCollectionIterator.get_HasCurrentHeader");
    *has = at_ < headers_.size();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveNext(BOOL* has) override {
    note("ICoreWebView2HttpHeadersCollectionIterator.MoveNext");
    // The position stops at the end. With two headers the first MoveNext goes to 1 and reports
    // TRUE, the second goes to 2 and reports FALSE, and further calls stay at 2.
    if (at_ < headers_.size()) ++at_;
    *has = at_ < headers_.size();
    return S_OK;
  }

 private:
  HeaderList headers_;
  std::size_t at_ = 0;
};

class RequestHeaders final
    : public StubICoreWebView2HttpRequestHeaders<
          Object<ICoreWebView2HttpRequestHeaders, &IID_ICoreWebView2HttpRequestHeaders>> {
 public:
  explicit RequestHeaders(HeaderList headers) : headers_(std::move(headers)) {}
  HRESULT STDMETHODCALLTYPE GetIterator(ICoreWebView2HttpHeadersCollectionIterator** out) override {
    note("ICoreWebView2HttpRequestHeaders.GetIterator");
    // Each call makes a new iterator with its own copy of the list, starting at the first header.
    // The object begins with one reference, out() adds the caller's, and the temporary Ref drops
    // the first, which leaves the caller as sole owner. The other make(...).out(...) returns work
    // the same way.
    return make<HeaderIterator>(headers_).out(out);
  }

 private:
  HeaderList headers_;
};

class Request final : public StubICoreWebView2WebResourceRequest<
                          Object<ICoreWebView2WebResourceRequest, &IID_ICoreWebView2WebResourceRequest>> {
 public:
  Request(std::string method, std::string uri, HeaderList headers, Bytes body)
      : method_(std::move(method)),
        uri_(std::move(uri)),
        headers_(std::move(headers)),
        body_(std::move(body)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    note("ICoreWebView2WebResourceRequest.get_Uri");
    *uri = co_string(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override {
    note("ICoreWebView2WebResourceRequest.get_Method");
    *method = co_string(method_);
    return S_OK;
  }
  // Each call copies the body into a new stream standing at its start, so reading one stream to
  // the end takes nothing from the next, and a stream may outlive the request.
  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
    note("ICoreWebView2WebResourceRequest.get_Content");
    // As the runtime does: no body, no stream.
    *content = body_.empty() ? nullptr : SHCreateMemStream(body_.data(), static_cast<UINT>(body_.size()));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** headers) override {
    note("ICoreWebView2WebResourceRequest.get_Headers");
    return make<RequestHeaders>(headers_).out(headers);
  }

 private:
  std::string method_, uri_;
  HeaderList headers_;
  Bytes body_;
};

class Response final : public StubICoreWebView2WebResourceResponse<
                           Object<ICoreWebView2WebResourceResponse, &IID_ICoreWebView2WebResourceResponse>> {
 public:
  Response(int status, HeaderList headers, Bytes body)
      : status(status), headers(std::move(headers)), body(std::move(body)) {}
  // The fields are public because the player reads them directly in print_response, without going
  // through the interface. That way its reading does not show up among the program's calls.
  int status;
  HeaderList headers;
  Bytes body;
};

Bytes read_all(IStream* stream) {
  Bytes out;
  if (!stream) return out;
  std::uint8_t chunk[65536];
  for (;;) {
    ULONG got = 0;
    HRESULT hr = stream->Read(chunk, sizeof chunk, &got);
    out.insert(out.end(), chunk, chunk + got);
    // A stream may signal its end by S_FALSE or by reading nothing, so both stop the loop, as does
    // a failure. The bytes of the last read are added before the check, so a short final chunk is
    // kept.
    if (FAILED(hr) || hr == S_FALSE || got == 0) break;
  }
  return out;
}

// One request in flight: answered when the program completes its deferral (or sets a
// response without taking one).
struct Exchange {
  // The state is shared by the event arguments, any deferral and the player's waiting record. It
  // sits behind a shared_ptr because the program may complete a deferral long after the event
  // arguments are gone, or after the player has stopped waiting.
  Ref<ICoreWebView2WebResourceResponse> response;
  bool deferred = false;
  bool completed = false;
};

class Deferral final
    : public StubICoreWebView2Deferral<Object<ICoreWebView2Deferral, &IID_ICoreWebView2Deferral>> {
 public:
  explicit Deferral(std::shared_ptr<Exchange> exchange) : exchange_(std::move(exchange)) {}
  HRESULT STDMETHODCALLTYPE Complete() override {
    note("ICoreWebView2Deferral.Complete");
    // A deferral completes once. All deferrals of one request share the exchange, so completing a
    // second one is refused as well.
    if (exchange_->completed) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    exchange_->completed = true;
    return S_OK;
  }

 private:
  std::shared_ptr<Exchange> exchange_;
};

class RequestArgs final
    : public StubICoreWebView2WebResourceRequestedEventArgs<Object<
          ICoreWebView2WebResourceRequestedEventArgs, &IID_ICoreWebView2WebResourceRequestedEventArgs>> {
 public:
  RequestArgs(Ref<ICoreWebView2WebResourceRequest> request, std::shared_ptr<Exchange> exchange)
      : request_(std::move(request)), exchange_(std::move(exchange)) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
    note("ICoreWebView2WebResourceRequestedEventArgs.get_Request");
    return request_.out(request);
  }
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) override {
    note("ICoreWebView2WebResourceRequestedEventArgs.get_Response");
    return exchange_->response.out(response);
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    note("ICoreWebView2WebResourceRequestedEventArgs.put_Response");
    // The response can be set or replaced until the deferral completes; from then on it is fixed
    // and the call fails. Without a deferral completed stays false, and the response counts as
    // soon as the handlers have returned.
    if (exchange_->completed) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    exchange_->response = Ref<ICoreWebView2WebResourceResponse>::retain(response);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override {
    note("ICoreWebView2WebResourceRequestedEventArgs.GetDeferral");
    // This flag tells tick() not to judge the request when the event handlers return, but to wait
    // for Complete or the deadline.
    exchange_->deferred = true;
    return make<Deferral>(exchange_).out(deferral);
  }
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
    note("ICoreWebView2WebResourceRequestedEventArgs.get_ResourceContext");
    *context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH;
    return S_OK;
  }

 private:
  Ref<ICoreWebView2WebResourceRequest> request_;
  std::shared_ptr<Exchange> exchange_;
};

class MessageArgs final
    : public StubICoreWebView2WebMessageReceivedEventArgs<
          Object<ICoreWebView2WebMessageReceivedEventArgs, &IID_ICoreWebView2WebMessageReceivedEventArgs>> {
 public:
  MessageArgs(std::string message, std::string source)
      : message_(std::move(message)), source_(std::move(source)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override {
    note("ICoreWebView2WebMessageReceivedEventArgs.get_Source");
    *source = co_string(source_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* message) override {
    note("ICoreWebView2WebMessageReceivedEventArgs.get_WebMessageAsJson");
    *message = co_string(json::quote(message_));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* message) override {
    note("ICoreWebView2WebMessageReceivedEventArgs.TryGetWebMessageAsString");
    *message = co_string(message_);
    return S_OK;
  }

 private:
  std::string message_, source_;
};

class ContentArgs final
    : public StubICoreWebView2ContentLoadingEventArgs<
          Object<ICoreWebView2ContentLoadingEventArgs, &IID_ICoreWebView2ContentLoadingEventArgs>> {
 public:
  HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* error) override {
    note("ICoreWebView2ContentLoadingEventArgs.get_IsErrorPage");
    *error = FALSE;
    return S_OK;
  }
};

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
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    note(std::string("ICoreWebView2AcceleratorKeyPressedEventArgs.put_Handled ") + (handled ? "1" : "0"));
    return S_OK;
  }

 private:
  UINT key_;
};

class ProcessFailedArgs final
    : public StubICoreWebView2ProcessFailedEventArgs<
          Object<ICoreWebView2ProcessFailedEventArgs, &IID_ICoreWebView2ProcessFailedEventArgs>> {
 public:
  explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind) : kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
    note("ICoreWebView2ProcessFailedEventArgs.get_ProcessFailedKind");
    *kind = kind_;
    return S_OK;
  }

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

// --- Settings, web view, controller, environment -----------------------------------------

class Settings final
    : public StubICoreWebView2Settings<Object<ICoreWebView2Settings, &IID_ICoreWebView2Settings>> {
 public:
// Each setting records its name and the value as 1 or 0 and keeps nothing, so a setting has no
// effect on how the web view behaves afterwards.
#define SETTING(Name)                                                                \
  HRESULT STDMETHODCALLTYPE put_##Name(BOOL value) override {                        \
    note(std::string("ICoreWebView2Settings.put_" #Name " ") + (value ? "1" : "0")); \
    return S_OK;                                                                     \
  }
  SETTING(IsStatusBarEnabled)
  SETTING(AreDefaultContextMenusEnabled)
  SETTING(IsZoomControlEnabled)
  SETTING(AreDevToolsEnabled)
  SETTING(IsScriptEnabled)
  SETTING(IsWebMessageEnabled)
  SETTING(AreDefaultScriptDialogsEnabled)
  SETTING(AreHostObjectsAllowed)
  SETTING(IsBuiltInErrorPageEnabled)
#undef SETTING
};

class WebView;
// A plain pointer that holds no reference. The constructor sets it and the destructor clears it,
// so queued tasks and the timer must test it before use: the program may have let go of the view
// in between.
WebView* the_view = nullptr;
HWND parent_window = nullptr;

class WebView final : public StubICoreWebView2<Object<ICoreWebView2, &IID_ICoreWebView2>> {
 public:
  WebView() { the_view = this; }
  ~WebView() override {
    // The comparison matters when a newer view has taken the pointer over; the old one's end must
    // not clear it.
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
    // The address changes at once, so get_Source already reports the new one before the document's
    // ContentLoading event has been raised.
    url = narrow(uri);
    note("ICoreWebView2.Navigate " + url);
    // The new document commits on a later turn, as the runtime's does.
    later([] {
      if (the_view) the_view->new_document();
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reload() override {
    note("ICoreWebView2.Reload");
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
    // Filters are only collected here; request() compares them with each address. The context goes
    // into the record but plays no part in the matching.
    filters.push_back(narrow(uri));
    return S_OK;
  }
  EVENT(ICoreWebView2, WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler, messages_)
  EVENT(ICoreWebView2, ProcessFailed, ICoreWebView2ProcessFailedEventHandler, failures_)
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) override {
    note("ICoreWebView2.AddScriptToExecuteOnDocumentCreated");
    // Kept for tick(), which looks for the invoke key in these scripts. They are not run, as there
    // is no page.
    document_scripts.push_back(narrow(script));
    if (done) {
      Ref<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> keep =
          Ref<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>::retain(done);
      // The id is the script's number, "1" for the first. The task captures the wide string by
      // value because the pointer passed to Invoke has to be valid when the task runs, not just
      // now.
      std::wstring id = std::to_wstring(document_scripts.size());
      later([keep, id] { keep->Invoke(S_OK, id.c_str()); });
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script,
                                          ICoreWebView2ExecuteScriptCompletedHandler* done) override {
    note("ICoreWebView2.ExecuteScript");
    // The script is stored for the player to print, not executed. The handler, if there is one,
    // gets "null" on a later turn, the JSON the runtime gives for a script without a result.
    scripts.push_back(narrow(script));
    if (done) {
      auto keep = Ref<ICoreWebView2ExecuteScriptCompletedHandler>::retain(done);
      later([keep] { keep->Invoke(S_OK, L"null"); });
    }
    return S_OK;
  }

  void new_document() {
    auto args = make<ContentArgs>();
    // The program's ContentLoading handlers run before the timer is started, so the first step is
    // played after the program has seen the document. Later documents raise the event again, but
    // loaded keeps them from starting the timer anew.
    content_.raise(static_cast<ICoreWebView2*>(this), args.get());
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
    // The arguments hold their own reference to the request, so it lives as long as the program
    // keeps them. The handlers run inside raise(), which means the exchange may already be
    // answered when this returns.
    auto args = make<RequestArgs>(Ref<ICoreWebView2WebResourceRequest>::retain(request.get()), exchange);
    requests_.raise(static_cast<ICoreWebView2*>(this), args.get());
    return true;
  }
  void message(const std::string& text, const std::string& source) {
    auto args = make<MessageArgs>(text, source);
    messages_.raise(static_cast<ICoreWebView2*>(this), args.get());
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
  }

  std::string url;
  std::vector<std::string> filters;
  std::vector<std::string> document_scripts;
  std::vector<std::string> scripts;
  bool loaded = false;

 private:
  Ref<ICoreWebView2Settings> settings_ = make<Settings>();
  Event<ICoreWebView2ContentLoadingEventHandler> content_;
  Event<ICoreWebView2WebResourceRequestedEventHandler> requests_;
  Event<ICoreWebView2WebMessageReceivedEventHandler> messages_;
  Event<ICoreWebView2ProcessFailedEventHandler> failures_;
};

class Controller;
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
    // After Close the view can no longer be fetched, though a reference the program took earlier
    // keeps the object itself alive.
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
    closed_ = true;
    keys_.clear();
    // The cast holds because view_ is initialised with a new WebView and not assigned again.
    // Clearing the handlers on both objects means that steps played after Close reach no handler
    // of the program.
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

struct Answers {
  std::string environment = "later";
  std::string controller = "later";
};
Answers answers;

// Calls a creation handler as the answers say, or fails the call itself.
template <typename Handler, typename Made>
HRESULT answer(const std::string& how, Handler* handler, Ref<Made> made) {
  // Held from the start so that the queued tasks below own a reference for as long as they exist.
  // With "fail" this reference and the made object are both dropped on return, and the handler is
  // not called.
  auto keep = Ref<Handler>::retain(handler);
  if (how == "fail") return E_ACCESSDENIED;
  if (how == "now") {
    // The handler runs before the creation call has returned, so the program sees its result while
    // still inside that call. The pointer is borrowed, here and in the queued answers: a handler
    // that wants to keep the object must add a reference.
    keep->Invoke(S_OK, made.get());
    return S_OK;
  }
  if (how == "fail-later") {
    later([keep] { keep->Invoke(E_ACCESSDENIED, nullptr); });
    return S_OK;
  }
  // The default, and also where a word not tested above ends up.
  later([keep, made] { keep->Invoke(S_OK, made.get()); });
  return S_OK;
}

class Environment final
    : public StubICoreWebView2Environment<Object<ICoreWebView2Environment, &IID_ICoreWebView2Environment>> {
 public:
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    RECT client{};
    // The rectangle starts at zeros, so a handle that is not a window is recorded as "no window
    // 0x0". A client rectangle begins at 0,0, which makes right and bottom the width and height.
    GetClientRect(parent, &client);
    note(std::string("ICoreWebView2Environment.CreateCoreWebView2Controller ") +
         (IsWindow(parent) ? "window " : "no window ") + std::to_string(client.right) + "x" +
         std::to_string(client.bottom));
    parent_window = parent;
    if (answers.controller == "close" || answers.controller == "close-slow") {
      // The user closes the window while the runtime is still starting; the answer comes
      // right behind the click, or a while after it.
      PostMessageW(parent, WM_CLOSE, 0, 0);
      // WM_CLOSE was posted just before, and the answer is posted after it. When both windows
      // belong to the UI thread, its queue delivers them in that order, so the program handles the
      // close first and then receives a controller for a window it may have destroyed.
      if (answers.controller == "close") return answer("later", handler, make<Controller>());
      auto keep = Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::retain(handler);
      auto made = make<Controller>();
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
    HeaderList list;
    std::string text = narrow(headers);
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = text.find("\r\n", at);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(at, end - at);
      // For "A: 1\r\nB: 2" the first line ends at 4 and the next starts at 6; after the second, at
      // is 12 and the loop ends. The split is at the first ": ", so a value may contain another.
      // Lines without one are left out, and a trailing line break adds nothing.
      if (auto colon = line.find(": "); colon != std::string::npos)
        list.emplace_back(line.substr(0, colon), line.substr(colon + 2));
      at = end + 2;
    }
    // The content is read to its end now, so the response does not depend on the program keeping
    // its stream.
    return make<Response>(status, std::move(list), read_all(content)).out(response);
  }
};

// --- The player ---------------------------------------------------------------------------

std::deque<json::value> steps;
std::string invoke_key;

struct Waiting {
  // What the player waits for between steps. A request goes from Answer to Scripts to Nothing;
  // other steps start at Scripts. The exchange is set only while waiting for an answer.
  enum class For { Nothing, Answer, Scripts } what = For::Nothing;
  std::shared_ptr<Exchange> exchange;
  DWORD deadline = 0;
  std::size_t scripts_printed = 0;
  DWORD script_wait = 0;
};
Waiting waiting;
// The index of the first script in the view's list that has not been printed yet. The list only
// grows, so each script is printed once and in the order it was evaluated.
std::size_t scripts_printed = 0;

valdrun::wire::ResourceId rid;

void print(const json::value& line) {
  output.line(rid.out(json::write(line)));
}

void print_response(const Exchange& exchange) {
  // The cast relies on the response having come from CreateWebResourceResponse, which makes this
  // class. rid learns from the body before the line is printed, because print() passes its text
  // through rid.out.
  auto* response = static_cast<Response*>(exchange.response.get());
  rid.learn(response->body);
  print(valdrun::wire::response_line(response->status, response->headers, response->body));
}

void wait_for_scripts(DWORD ms) {
  waiting.what = Waiting::For::Scripts;
  // The sum may wrap around, since GetTickCount starts again from 0 after about 49.7 days. tick()
  // therefore compares by signed difference: at 4294967290 a wait of 300 gives the deadline 294,
  // and the difference is still -300, not yet due.
  waiting.deadline = GetTickCount() + ms;
}

// A menu item's command by its text, in the window's menu bar and its submenus.
UINT find_command(HMENU menu, const std::wstring& text) {
  if (!menu) return 0;
  for (int i = 0, n = GetMenuItemCount(menu); i < n; ++i) {
    wchar_t label[256] = {};
    GetMenuStringW(menu, i, label, 256, MF_BYPOSITION);
    std::wstring shown = label;
    // The label is brought down to what a user reads: "E&xit\tAlt+F4" loses the shortcut after the
    // tab and then the '&', leaving "Exit". Without a tab, find gives npos and the whole label
    // stays.
    shown = shown.substr(0, shown.find(L'\t'));
    std::erase(shown, L'&');
    // An entry with a submenu is searched but not matched by its own label, as it has no command
    // of its own to send. The result 0 means not found, so the search goes on with the next entry.
    if (HMENU sub = GetSubMenu(menu, i)) {
      if (UINT found = find_command(sub, text)) return found;
    } else if (shown == text) {
      return GetMenuItemID(menu, i);
    }
  }
  return 0;
}

void play(const json::object& o) {
  // A missing field and one that is not a string both give the fallback.
  auto field = [&](std::string_view name, std::string fallback) {
    const auto* v = o.if_contains(name);
    return v && v->is_string() ? std::string(v->get_string()) : fallback;
  };
  // The first key recognised decides what kind of step this is. A line with none of these keys is
  // played as a scheme request further down. Each step ends by setting what tick() has to wait for
  // before the next one.
  if (const auto* text = o.if_contains("message"); text && text->is_string()) {
    // The key is filled in now, not when the script is read, because the program chooses it at run
    // time. A "url" field lets a line claim another source than the page's current address.
    the_view->message(rid.in(valdrun::wire::with_key(std::string(text->get_string()), invoke_key)),
                      field("url", the_view->url));
    return wait_for_scripts(2000);
  }
  if (o.contains("newDocument")) {
    the_view->new_document();
    return wait_for_scripts(300);
  }
  if (const auto* kind = o.if_contains("processFailed"); kind && kind->is_string()) {
    the_view->process_failed(kind->get_string() == "browser"
                                 ? COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED
                                 : COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
    return wait_for_scripts(300);
  }
  if (const auto* key = o.if_contains("key"); key && key->is_int64()) {
    if (the_controller) the_controller->key(static_cast<UINT>(key->as_int64()));
    return wait_for_scripts(300);
  }
  if (const auto* click = o.if_contains("click"); click && click->is_string()) {
    UINT command = find_command(GetMenu(parent_window), widen(std::string(click->get_string())));
    note("(click) " + std::string(click->get_string()) + (command ? "" : " not found"));
    // Posted as a menu choice arrives, with the command in the low word and a zero lparam. It is
    // handled on a later turn, so a command that opens a modal loop does not hold up this step.
    if (command) PostMessageW(parent_window, WM_COMMAND, command, 0);
    return wait_for_scripts(2000);
  }
  if (const auto* move = o.if_contains("move"); move && move->is_array() && move->get_array().size() == 2) {
    SetWindowPos(parent_window, nullptr, static_cast<int>(move->get_array()[0].to_number<double>()),
                 static_cast<int>(move->get_array()[1].to_number<double>()), 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    return wait_for_scripts(300);
  }
  if (o.contains("activate")) {
    // Another window takes the focus, then the user comes back.
    SendMessageW(parent_window, WM_ACTIVATE, WA_INACTIVE, 0);
    // Both messages are sent, not posted, so the program has dealt with losing and regaining the
    // focus before the wait begins.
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
  // "bodyBase64" takes precedence over "body" and carries bytes that JSON text cannot. Its bytes
  // are used as decoded, while a text body goes through rid.in first.
  if (const auto* b64 = o.if_contains("bodyBase64"); b64 && b64->is_string())
    body = valdrun::wire::base64_decode(b64->get_string());
  else {
    std::string text = rid.in(field("body", ""));
    body.assign(text.begin(), text.end());
  }
  auto exchange = std::make_shared<Exchange>();
  // With no matching filter the program is not asked at all, and the output says so with a null
  // status, distinct from a request it received but left unanswered.
  if (!the_view->request(field("method", "POST"), uri, std::move(headers), std::move(body), exchange)) {
    print(json::object{{"status", nullptr}, {"note", "not filtered"}});
    return wait_for_scripts(50);
  }
  // Set after the handlers have returned. If the program answered inside them, the next tick finds
  // the exchange finished; otherwise it has five seconds.
  waiting.what = Waiting::For::Answer;
  waiting.exchange = exchange;
  waiting.deadline = GetTickCount() + 5000;
}

void print_new_scripts() {
  for (; scripts_printed < the_view->scripts.size(); ++scripts_printed)
    print(json::object{{"script", the_view->scripts[scripts_printed]}});
}

void tick() {
  if (!the_view) return;
  // Tried on every tick until a key turns up, and before any step is played, so that steps can
  // have it filled in.
  if (invoke_key.empty()) invoke_key = valdrun::wire::invoke_key(the_view->document_scripts);
  DWORD now = GetTickCount();
  if (waiting.what == Waiting::For::Answer) {
    auto& exchange = *waiting.exchange;
    // Without a deferral the request was settled when the handlers returned, whether or not a
    // response was set. With one, Complete decides.
    bool answered = exchange.deferred ? exchange.completed : true;
    if (!answered && static_cast<LONG>(now - waiting.deadline) < 0) return;
    // A request completed without a response and one that ran past its deadline both print "no
    // answer".
    if (answered && exchange.response)
      print_response(exchange);
    else
      print(json::object{{"status", nullptr}, {"note", "no answer"}});
    // The player lets go of the exchange, but a deferral still held by the program has its own
    // share, so a late Complete stays harmless and prints nothing.
    waiting.exchange.reset();
    wait_for_scripts(300);
    return;
  }
  if (waiting.what == Waiting::For::Scripts) {
    // The wait ends at the first new script or at the deadline, whichever comes first. A script
    // that arrives after this is printed at the end of the next wait, so it appears behind the
    // next answer. From here the same tick goes on to the next step.
    if (the_view->scripts.size() <= scripts_printed && static_cast<LONG>(now - waiting.deadline) < 0) return;
    print_new_scripts();
    waiting.what = Waiting::For::Nothing;
  }
  if (steps.empty()) {
    // The timer is stopped first, so the window is asked to close once and not again every 10 ms
    // while the program is shutting down.
    KillTimer(tasks, kTick);
    note("(end of script) closing the window");
    PostMessageW(parent_window, WM_CLOSE, 0, 0);
    return;
  }
  // The step leaves the queue before it is played. A handler it triggers may run a message loop of
  // its own, and a tick arriving there must not find the same step again.
  json::value step = std::move(steps.front());
  steps.pop_front();
  if (step.is_object()) play(step.get_object());
}

void read_script(const std::string& path) {
  if (path.empty()) return;
  FILE* file = _wfopen(widen(path).c_str(), L"rb");
  // Without a script there are no steps and the default answers apply, so the first tick after the
  // first document closes the window.
  if (!file) return;
  std::string text;
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) text.append(chunk, n);
  std::fclose(file);
  std::size_t at = 0;
  while (at < text.size()) {
    // The last line may lack its line break. A \r before the break stays in the line, where the
    // blank test and JSON parsing both accept it as white space.
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto parsed = json::parse(line);
    // A line that does not parse, or is not an object, is passed over without a message; a step
    // that seems to be ignored is worth checking here.
    if (!parsed || !parsed->is_object()) continue;
    if (const auto* a = parsed->get_object().if_contains("answers"); a && a->is_object()) {
      // Each answer is taken on its own, so naming one leaves the other at "later". The whole file
      // is read before the first creation call is answered, so the line takes effect wherever it
      // stands.
      if (const auto* e = a->get_object().if_contains("environment"); e && e->is_string())
        answers.environment = e->get_string();
      if (const auto* c = a->get_object().if_contains("controller"); c && c->is_string())
        answers.controller = c->get_string();
      continue;
    }
    steps.push_back(std::move(*parsed));
  }
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  // Runs on the first call only. The order matters: the UI thread is set before the first note()
  // compares against it, the record is open before the first line, and the answers are read before
  // answer() looks at them.
  static bool started = [] {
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
    // A message-only window belongs to the thread that creates it, so every task and timer runs on
    // the thread of this first call, driven by the program's own loop.
    tasks = CreateWindowExW(0, cls.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, cls.hInstance,
                            nullptr);
    return true;
  }();
  (void)started;
  std::string args;
  if (options) {
    LPWSTR text = nullptr;
    if (SUCCEEDED(options->get_AdditionalBrowserArguments(&text))) args = narrow(text);
    // If the getter fails, text is normally still null, which CoTaskMemFree accepts. The string
    // belongs to this side once the call has returned it.
    CoTaskMemFree(text);
  }
  note("CreateCoreWebView2EnvironmentWithOptions browser=" +
       (browser_folder ? narrow(browser_folder) : std::string("(none)")) +
       " data=" + (data_folder ? narrow(data_folder) : std::string("(none)")) + " args=" + args);
  // Checked after the note, so a call without a handler is refused but still appears in the
  // record.
  if (!handler) return E_POINTER;
  return answer(answers.environment, handler, make<Environment>());
}
