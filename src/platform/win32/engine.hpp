// What the Windows backend needs of its web view runtime, in the backend's own terms. The
// WebView2 adapter (webview2.cpp) implements it over the runtime's COM interfaces. The
// backend's tests implement it with fakes, where a case needs a hand on each step (a window
// closed between two answers, a responder dropped on a worker); the program's tests run the
// adapter itself against a stand-in runtime.
#pragma once

#include <functional>
#include <memory>

#include "platform/platform.hpp"

struct HWND__;

namespace valdrun::platform::win32::engine {

template <typename T>
using Created = std::function<void(Result<std::unique_ptr<T>>)>;

struct EnvironmentOptions {
  std::optional<std::filesystem::path> data_folder;  // none: the runtime's own default
  std::string browser_args;
};

struct ViewSettings {
  bool status_bar = false;
  bool default_context_menu = true;
  bool zoom_control = false;
  bool devtools = false;
  // The browser's own keys (reload, print, find, history), its pinch zoom and its swipe
  // through the history. A runtime that predates one of them has it on and cannot change it.
  bool browser_keys = false;
  bool pinch_zoom = false;
  bool swipe_navigation = false;
};

// What the page asks for, in the terms of the host's permission rule.
enum class Permission { Microphone, ClipboardRead, Autoplay, Other };
enum class PermissionAnswer { Allow, Deny, RuntimeAsks };
struct PermissionRequest {
  Permission permission;
  std::string requesting_url;  // the document that asked (a frame's own)
  std::string page_url;        // the view's top-level document
};

struct Request {
  std::string method;
  std::string uri;  // absolute, as the page asked for it
  Headers headers;
  Bytes body;
};

// Holds back the answer to one request until complete() is called; one never completed is
// ended with a response of its own when it goes, never passed on to the network (a filtered
// request carries the invoke key). Made, completed and destroyed on the loop thread only.
class Deferral {
 public:
  virtual ~Deferral() = default;
  virtual void complete(SchemeResponse response) = 0;
};

using RequestHandler = std::function<void(Request, std::unique_ptr<Deferral>)>;
using MessageHandler = std::function<void(std::string message, std::string source_url)>;

// One web view in a parent window: the runtime's controller and view together. Every call is
// made on the loop thread; handlers are called there too.
class View {
 public:
  virtual ~View() = default;
  // The part of the parent's client area it covers, from the top-left corner.
  virtual Result<> set_bounds(PhysicalSize size) = 0;
  virtual Result<> apply(const ViewSettings& settings) = 0;
  // Requests to the pattern from every document of the view, frames of other origins
  // included where the runtime can say so.
  virtual Result<> add_request_filter(const std::string& uri_pattern) = 0;
  virtual Result<> on_request(RequestHandler handler) = 0;
  // Runs in every new document, before its own scripts, in the order added; it is in place
  // once added has been called (exactly once, on the loop thread, now or later).
  virtual Result<> add_document_script(const std::string& script, std::function<void(Result<>)> added) = 0;
  // Messages from the top-level document and from every frame, each with the URL of the
  // document that sent it.
  virtual Result<> on_message(MessageHandler handler) = 0;
  // The main frame committed a new document (not a same-document navigation): before its
  // content, and the document-created scripts, run.
  virtual Result<> on_new_document(std::function<void()> handler) = 0;
  // Key presses the view would keep for itself while it has the keyboard (with Ctrl or Alt,
  // function keys), by virtual-key code: a handler that returns true takes the key from the
  // page.
  virtual Result<> on_accelerator_key(std::function<bool(unsigned virtual_key)> handler) = 0;
  // One of the runtime's processes ended or hung: the page's renderer (the view stays and
  // can load again) or the browser (the view is dead for good).
  enum class Failure { RendererExited, RendererUnresponsive, Browser };
  virtual Result<> on_process_failed(std::function<void(Failure)> handler) = 0;
  // The page asks for a permission; the answer is given before the handler returns.
  virtual Result<> on_permission(std::function<PermissionAnswer(const PermissionRequest&)> handler) = 0;
  // The page asks for a new window or tab (window.open, a link with a target) and gets none.
  virtual Result<> refuse_new_windows() = 0;
  // Whether the runtime may draw and treats the page as shown; a hidden page keeps running
  // (timers, audio), as a browser's background tab does.
  virtual Result<> set_visible(bool visible) = 0;
  virtual Result<> navigate(const std::string& url) = 0;
  virtual Result<> reload() = 0;
  virtual Result<> execute_script(const std::string& script) = 0;
  // Gives the keyboard to the page, as a click into it would.
  virtual Result<> focus() = 0;
  // The parent window moved on the screen (the view's pop-ups follow it).
  virtual Result<> parent_moved() = 0;
};

class Environment {
 public:
  virtual ~Environment() = default;
  // Calls done exactly once, on the loop thread, now or later.
  virtual void create_view(HWND__* parent, Created<View> done) = 0;
};

class Runtime {
 public:
  virtual ~Runtime() = default;
  // Calls done exactly once, on the loop thread, now or later.
  virtual void create_environment(const EnvironmentOptions& options, Created<Environment> done) = 0;
};

}  // namespace valdrun::platform::win32::engine
