// What both stand-in runtimes share: text conversions, the record of calls, the COM
// object base and owning pointer, events, and requests with their headers and bodies.
// Included once by each stand-in (one translation unit each).
#pragma once

#include <windows.h>
// after windows.h
#include <WebView2.h>
#include <objbase.h>
#include <shlwapi.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json.hpp"
#include "text.hpp"

namespace {

using valdrun::Bytes;
namespace json = valdrun::json;

// Returns a copy from CoTaskMemAlloc, which the receiver frees with CoTaskMemFree, as COM expects
// of string out parameters. The size includes the terminator: "ab" widens to two characters, so
// three are allocated and copied.
LPWSTR co_string(const std::string& text) {
  std::wstring wide = widen(text);
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((wide.size() + 1) * sizeof(wchar_t)));
  std::copy(wide.c_str(), wide.c_str() + wide.size() + 1, out);
  return out;
}

// The call returns the length without the terminator on success, the needed size when the buffer
// is too small, and 0 when the variable is unset. A value of up to 4095 characters is returned; an
// unset, empty or longer one reads as an empty string.
std::string environment_variable(const wchar_t* name) {
  wchar_t value[4096];
  DWORD n = GetEnvironmentVariableW(name, value, 4096);
  return n > 0 && n < 4096 ? narrow(value) : std::string();
}

// --- The record -------------------------------------------------------------------------

class Record {
 public:
  void open(const std::string& path) {
    // An empty path leaves file_ null, which turns line() into a no-op. Binary mode keeps each
    // newline a single byte, and "w" discards what an existing file held.
    if (!path.empty()) file_ = _wfopen(widen(path).c_str(), L"wb");
  }
  void line(const std::string& text) {
    // Held over both writes, so that lines from different threads cannot mix.
    std::lock_guard lock(mutex_);
    if (!file_) return;
    std::fwrite(text.data(), 1, text.size(), file_);
    std::fputc('\n', file_);
    // Flushed line by line, so that lines already recorded survive if the process ends abruptly.
    std::fflush(file_);
  }

 private:
  std::mutex mutex_;
  FILE* file_ = nullptr;
};

Record calls;
Record output;
// No thread has the id 0, so until the real id is stored here check_thread reports each call it
// sees.
std::atomic<DWORD> ui_thread{0};

// Every call of the program, and every reference it takes or lets go of, comes here first.
void check_thread(const char* what) {
  // A call on another thread is recorded but not stopped; the caller carries on as usual.
  if (GetCurrentThreadId() != ui_thread) calls.line(std::string("wrong thread: ") + what);
}
void note(const std::string& call) {
  // Runs first, so a misplaced call leaves two lines in a fixed order: "wrong thread:
  // ICoreWebView2Deferral.Complete", then "ICoreWebView2Deferral.Complete".
  check_thread(call.c_str());
  calls.line(call);
}

// --- COM objects ------------------------------------------------------------------------

// Interface is the most derived of the interfaces it answers: Iid and those in More, which
// it extends.
template <typename Interface, const IID* Iid, const IID*... More>
class Object : public Interface {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    check_thread("QueryInterface");
    if (!out) return E_POINTER;
    // With an empty More the fold is false, so such an object answers to IUnknown and its one Iid.
    // An interface that is not listed gets E_NOINTERFACE even if Interface extends it, so older
    // versions have to be named in More.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, *Iid) || (IsEqualIID(riid, *More) || ...)) {
      *out = static_cast<Interface*>(this);
      // The pointer handed out carries its own reference, which the receiver must release.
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
    // The count is kept in a local because refs_ is gone once the object has deleted itself.
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  void note(const std::string& call) { ::note(call); }

 protected:
  // Protected, so that outside code ends an object through Release and not with delete. Virtual,
  // because Release deletes through this base while the object is of a derived class.
  virtual ~Object() = default;

 private:
  // Starts at one for the creator's reference, which make() hands to a Ref without another AddRef.
  std::atomic<ULONG> refs_{1};
};

#include "stubs.hpp"

// Owns one reference for as long as it holds a pointer. The explicit constructor adopts a
// reference that already exists, while retain() and the copies take a new one. Use retain() for a
// borrowed pointer, such as a COM input parameter; adopting it would release a reference that
// belongs to the caller.
template <typename T>
class Ref {
 public:
  Ref() = default;
  explicit Ref(T* adopted) : p_(adopted) {}
  static Ref retain(T* p) {
    if (p) p->AddRef();
    return Ref(p);
  }
  Ref(const Ref& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  // The by-value parameter has already taken its reference, so assigning a Ref to itself works.
  // After the swap it holds the old pointer and releases it on return.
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
  // Lets a Ref to a concrete class become a Ref to its interface, as when a Request is passed to
  // RequestArgs. It compiles only where U* converts to T* implicitly.
  template <typename U>
  Ref(const Ref<U>& o) : p_(o.get()) {
    if (p_) p_->AddRef();
  }
  // Hands a new reference to an out parameter.
  template <typename U>
  HRESULT out(U** to) const {
    // A missing out parameter is an error, but an empty Ref is not: the caller then gets a null
    // pointer and S_OK, as from get_Response before a response is set.
    if (!to) return E_POINTER;
    *to = p_;
    if (p_) p_->AddRef();
    return S_OK;
  }

 private:
  T* p_ = nullptr;
};

// The new object starts with a count of one and the Ref adopts it. In make<X>(...).out(to) the
// count rises to two and drops back to one as the temporary dies, which leaves the receiver as
// sole owner.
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
    // Tokens start at 1 and are not reused, so a token left at zero matches no handler, and a
    // stale one cannot remove a later handler.
    token->value = ++next_;
    handlers_.emplace_back(token->value, Ref<Handler>::retain(handler));
    return S_OK;
  }
  HRESULT remove(EventRegistrationToken token) {
    // An unknown token removes nothing and still succeeds.
    std::erase_if(handlers_, [&](const auto& entry) { return entry.first == token.value; });
    return S_OK;
  }
  template <typename Sender, typename Args>
  void raise(Sender* sender, Args* args) {
    // Works on a copy, because a handler may add or remove handlers while it runs, which would
    // invalidate the iteration. The copy also holds a reference to each handler. One removed
    // during the raise is therefore still called this time, and one added is first called at the
    // next raise.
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


using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Walks its own copy of the headers, starting on the first one. A position equal to the size means
// the end, where GetCurrentHeader fails and leaves its out parameters untouched.
class HeaderIterator final
    : public StubICoreWebView2HttpHeadersCollectionIterator<Object<
          ICoreWebView2HttpHeadersCollectionIterator, &IID_ICoreWebView2HttpHeadersCollectionIterator>> {
 public:
  explicit HeaderIterator(HeaderList headers) : headers_(std::move(headers)) {}
  HRESULT STDMETHODCALLTYPE GetCurrentHeader(LPWSTR* name, LPWSTR* value) override {
    note("ICoreWebView2HttpHeadersCollectionIterator.GetCurrentHeader");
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
    // Stops at the size. With two headers the first call moves to 1 and reports TRUE, the second
    // moves to 2 and reports FALSE, and further calls stay at 2.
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
    // Each call gives a new iterator on the first header, so iterators do not disturb one another
    // and may outlive this object.
    return make<HeaderIterator>(headers_).out(out);
  }
  // Names match whatever their case.
  HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override {
    note("ICoreWebView2HttpRequestHeaders.GetHeader " + narrow(name));
    const auto* found = find(narrow(name));
    // An absent header is an error and leaves *value untouched; a header with an empty value
    // succeeds with an empty string.
    if (!found) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    *value = co_string(found->second);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* contains) override {
    note("ICoreWebView2HttpRequestHeaders.Contains " + narrow(name));
    *contains = find(narrow(name)) != nullptr;
    return S_OK;
  }

 private:
  // Returns the first match when a name occurs twice, or null. The sizes are compared first
  // because std::equal reads as many characters from the header as the name has. The casts are
  // needed because tolower is undefined for negative char values. The pointer stays valid as long
  // as this object, whose list does not change.
  const std::pair<std::string, std::string>* find(const std::string& name) const {
    for (const auto& header : headers_)
      if (header.first.size() == name.size() &&
          std::equal(name.begin(), name.end(), header.first.begin(),
                     [](char x, char y) { return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y)); }))
        return &header;
    return nullptr;
  }
  HeaderList headers_;
};

// A fixed snapshot of one request. The getters hand out new strings, streams and header objects,
// so nothing the program does with them alters what a later getter returns.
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
  // SHCreateMemStream copies the bytes, so each call gives a separate stream positioned at the
  // start of the body, and the stream may outlive the request.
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

// Carries its parts as public members, to be read directly through the concrete type; the
// interface's own methods are left to the stub base.
class Response final : public StubICoreWebView2WebResourceResponse<
                           Object<ICoreWebView2WebResourceResponse, &IID_ICoreWebView2WebResourceResponse>> {
 public:
  Response(int status, std::string reason, HeaderList headers, Bytes body)
      : status(status), reason(std::move(reason)), headers(std::move(headers)), body(std::move(body)) {}
  int status;
  std::string reason;
  HeaderList headers;
  Bytes body;
};

// CreateWebResourceResponse's headers: "Name: value" lines joined by CRLF.
HeaderList header_lines(const std::string& text) {
  HeaderList list;
  // For "A: 1\r\nB: 2", ten characters long, the first line ends at 4 and the next starts at 6. No
  // CRLF follows, so end becomes 10 and at 12, which ends the loop. A trailing CRLF adds no entry.
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find("\r\n", at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    // Splits at the first ": ", so a value may contain that pair itself. A line without it, such
    // as an empty one, is skipped.
    if (auto colon = line.find(": "); colon != std::string::npos)
      list.emplace_back(line.substr(0, colon), line.substr(colon + 2));
    at = end + 2;
  }
  return list;
}

// Reads from the stream's current position without rewinding, so bytes consumed earlier are not
// returned. A null stream counts as an empty body.
Bytes read_all(IStream* stream) {
  Bytes out;
  if (!stream) return out;
  std::uint8_t chunk[65536];
  for (;;) {
    ULONG got = 0;
    HRESULT hr = stream->Read(chunk, sizeof chunk, &got);
    // Appended before the result is tested, because the last read may deliver bytes and S_FALSE
    // together.
    out.insert(out.end(), chunk, chunk + got);
    // Streams differ in how they report their end: S_FALSE, or S_OK with no bytes. A failure ends
    // the loop as well, and what was read so far is returned.
    if (FAILED(hr) || hr == S_FALSE || got == 0) break;
  }
  return out;
}

// One request in flight: answered when the program completes its deferral (or sets a
// response without taking one).
struct Exchange {
  Ref<ICoreWebView2WebResourceResponse> response;
  // Set by GetDeferral, to show that the answer may come after the handlers have returned.
  bool deferred = false;
  // Once this is true the answer is final: put_Response and a second Complete both fail with
  // ERROR_INVALID_STATE.
  bool completed = false;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH;
  // Called as the program completes its deferral.
  std::function<void()> on_complete;
};

// Shares the Exchange with the event's arguments, so the program can release those and still
// complete the request later.
class Deferral final
    : public StubICoreWebView2Deferral<Object<ICoreWebView2Deferral, &IID_ICoreWebView2Deferral>> {
 public:
  explicit Deferral(std::shared_ptr<Exchange> exchange) : exchange_(std::move(exchange)) {}
  HRESULT STDMETHODCALLTYPE Complete() override {
    note("ICoreWebView2Deferral.Complete");
    if (exchange_->completed) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    // Marked before the callback runs, so a Complete made from inside it fails instead of
    // answering twice.
    exchange_->completed = true;
    // The callback is moved out of the Exchange before it is called. It thus runs at most once,
    // and whatever it captured is freed afterwards, even if that includes the Exchange itself.
    if (auto done = std::exchange(exchange_->on_complete, nullptr)) done();
    return S_OK;
  }

 private:
  std::shared_ptr<Exchange> exchange_;
};

// What a request handler receives. The request is only read, while the response and the deferral
// state are written to the shared Exchange, where they outlast this object.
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
    if (exchange_->completed) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    // Takes a reference of its own, since the program may release the response right after this
    // call. A later call before completion replaces the earlier response, and null clears it.
    exchange_->response = Ref<ICoreWebView2WebResourceResponse>::retain(response);
    return S_OK;
  }
  // Each call makes another Deferral over the same Exchange, so the first one completed settles
  // the request and the others then fail.
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override {
    note("ICoreWebView2WebResourceRequestedEventArgs.GetDeferral");
    exchange_->deferred = true;
    return make<Deferral>(exchange_).out(deferral);
  }
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
    note("ICoreWebView2WebResourceRequestedEventArgs.get_ResourceContext");
    *context = exchange_->context;
    return S_OK;
  }

 private:
  Ref<ICoreWebView2WebResourceRequest> request_;
  std::shared_ptr<Exchange> exchange_;
};

// A menu item's command by its text, in the window's menu bar and its submenus.
UINT find_command(HMENU menu, const std::wstring& text) {
  // Null stands for a window without a menu bar. The result 0 means that no item matched, which is
  // also how the recursion below tells its caller to keep looking.
  if (!menu) return 0;
  for (int i = 0, n = GetMenuItemCount(menu); i < n; ++i) {
    // Holds 255 characters and the terminator; a longer label is cut and compared in that form.
    wchar_t label[256] = {};
    GetMenuStringW(menu, i, label, 256, MF_BYPOSITION);
    std::wstring shown = label;
    // Drops the shortcut after the tab, and the next line drops the mnemonic marks, so
    // "&Copy\tCtrl+C" is compared as "Copy". Without a tab, find gives npos and the whole label is
    // kept.
    shown = shown.substr(0, shown.find(L'\t'));
    std::erase(shown, L'&');
    // An item that opens a submenu has no command of its own, so its label is not compared and
    // only its contents are searched. The search goes depth first, and the first match wins when a
    // text occurs twice.
    if (HMENU sub = GetSubMenu(menu, i)) {
      if (UINT found = find_command(sub, text)) return found;
    } else if (shown == text) {
      return GetMenuItemID(menu, i);
    }
  }
  return 0;
}

// A message as the page sent it: its JSON, and its text when it was a string.
class MessageArgs final
    : public StubICoreWebView2WebMessageReceivedEventArgs<
          Object<ICoreWebView2WebMessageReceivedEventArgs, &IID_ICoreWebView2WebMessageReceivedEventArgs>> {
 public:
  MessageArgs(std::string source, std::string json, std::optional<std::string> text)
      : source_(std::move(source)), json_(std::move(json)), text_(std::move(text)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override {
    note("ICoreWebView2WebMessageReceivedEventArgs.get_Source");
    *source = co_string(source_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* message) override {
    note("ICoreWebView2WebMessageReceivedEventArgs.get_WebMessageAsJson");
    *message = co_string(json_);
    return S_OK;
  }
  // Only a message that was a string reads as one.
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* message) override {
    note("ICoreWebView2WebMessageReceivedEventArgs.TryGetWebMessageAsString");
    // Tests whether there is a text, not what it holds: an empty string sent by the page still
    // succeeds. For an object such as {"a":1} this fails, while get_WebMessageAsJson still returns
    // it.
    if (!text_) {
      *message = nullptr;
      return E_INVALIDARG;
    }
    *message = co_string(*text_);
    return S_OK;
  }

 private:
  std::string source_, json_;
  std::optional<std::string> text_;
};

// Gives the navigation id it was made with, so the program can match the event to a navigation,
// and reports that the content is not an error page.
class ContentArgs final
    : public StubICoreWebView2ContentLoadingEventArgs<
          Object<ICoreWebView2ContentLoadingEventArgs, &IID_ICoreWebView2ContentLoadingEventArgs>> {
 public:
  explicit ContentArgs(UINT64 id) : id_(id) {}
  HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* error) override {
    note("ICoreWebView2ContentLoadingEventArgs.get_IsErrorPage");
    *error = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
    note("ICoreWebView2ContentLoadingEventArgs.get_NavigationId");
    *id = id_;
    return S_OK;
  }

 private:
  UINT64 id_;
};

class ProcessFailedArgs final
    : public StubICoreWebView2ProcessFailedEventArgs<
          Object<ICoreWebView2ProcessFailedEventArgs, &IID_ICoreWebView2ProcessFailedEventArgs>> {
 public:
  // The kind is chosen by whoever raises the event, so different process failures can be played
  // through the same class.
  explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind) : kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
    note("ICoreWebView2ProcessFailedEventArgs.get_ProcessFailedKind");
    *kind = kind_;
    return S_OK;
  }

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

// Up to the version with the browser's keys, pinch zoom and swipe navigation.
class Settings final
    : public StubICoreWebView2Settings6<
          Object<ICoreWebView2Settings6, &IID_ICoreWebView2Settings6, &IID_ICoreWebView2Settings,
                 &IID_ICoreWebView2Settings2, &IID_ICoreWebView2Settings3, &IID_ICoreWebView2Settings4,
                 &IID_ICoreWebView2Settings5>> {
 public:
// Defines the put and get methods over the BOOL member of the same name. The put records the value
// as 1 or 0, for example "ICoreWebView2Settings.put_IsZoomControlEnabled 0", but stores it as
// given. The record uses the name ICoreWebView2Settings even for settings that belong to a later
// version of the interface.
#define SETTING(Name)                                                                \
  HRESULT STDMETHODCALLTYPE put_##Name(BOOL value) override {                        \
    note(std::string("ICoreWebView2Settings.put_" #Name " ") + (value ? "1" : "0")); \
    Name = value;                                                                    \
    return S_OK;                                                                     \
  }                                                                                  \
  HRESULT STDMETHODCALLTYPE get_##Name(BOOL* value) override {                       \
    note("ICoreWebView2Settings.get_" #Name);                                        \
    *value = Name;                                                                   \
    return S_OK;                                                                     \
  }
  // Each name needs a BOOL member of the same name below, and override makes the build fail if the
  // interface has no such property. The members start as TRUE, so a FALSE shows that the program
  // changed the setting.
  SETTING(IsScriptEnabled)
  SETTING(IsWebMessageEnabled)
  SETTING(AreDefaultScriptDialogsEnabled)
  SETTING(IsStatusBarEnabled)
  SETTING(AreDevToolsEnabled)
  SETTING(AreDefaultContextMenusEnabled)
  SETTING(AreHostObjectsAllowed)
  SETTING(IsZoomControlEnabled)
  SETTING(IsBuiltInErrorPageEnabled)
  SETTING(AreBrowserAcceleratorKeysEnabled)
  SETTING(IsPinchZoomEnabled)
  SETTING(IsSwipeNavigationEnabled)
#undef SETTING
  BOOL IsScriptEnabled = TRUE, IsWebMessageEnabled = TRUE, AreDefaultScriptDialogsEnabled = TRUE,
       IsStatusBarEnabled = TRUE, AreDevToolsEnabled = TRUE, AreDefaultContextMenusEnabled = TRUE,
       AreHostObjectsAllowed = TRUE, IsZoomControlEnabled = TRUE, IsBuiltInErrorPageEnabled = TRUE,
       AreBrowserAcceleratorKeysEnabled = TRUE, IsPinchZoomEnabled = TRUE, IsSwipeNavigationEnabled = TRUE;
};

}  // namespace
