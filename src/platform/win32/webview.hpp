// The web view of the Windows backend: sets a runtime's view up in a window, in the order
// and with the settings the program needs, and carries scheme requests and page messages
// between the view and the core.
#pragma once

#include <chrono>
#include <deque>
#include <map>

#include "platform/win32/drop_target.hpp"
#include "platform/win32/engine.hpp"
#include "platform/win32/message_loop.hpp"
#include "platform/win32/window.hpp"

namespace valdrun::platform::win32 {

// When a renderer that stopped answering is given up on. The runtime reports a busy renderer
// every few seconds for as long as it stays busy; a long script or a loaded machine is not a
// hang, and a reload would throw the game away. So the page is reloaded once, after the
// reports have run on for `patience`; a pause in them longer than `quiet` means the renderer
// answered meanwhile, and the next report starts a new count.
class HangWatch {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration patience = std::chrono::seconds(30);
  static constexpr Clock::duration quiet = std::chrono::seconds(15);

  // One report of the runtime; true when the page is to be reloaded now.
  bool unresponsive(Clock::time_point now);
  // A new document or a new renderer: whatever hung is gone.
  void reset() { *this = HangWatch(); }

 private:
  std::optional<Clock::time_point> since_;
  std::optional<Clock::time_point> last_;
  bool reloaded_ = false;
};

class Win32WebView final : public WebView {
 public:
  // Environment (profile folder, browser arguments), view covering the window's client area
  // and following it, settings, the schemes' request filters and handler, document scripts,
  // the message handler, file drops, first navigation. Waits on the loop for the runtime's
  // answers; a failure at any step is the runtime's text.
  static Result<std::unique_ptr<Win32WebView>> create(engine::Runtime& runtime, MessageLoop& loop,
                                                      Win32Window& window, WebViewSettings settings);
  ~Win32WebView() override;

  const std::string& label() const override { return label_; }
  Result<> evaluate_script(std::string_view script) override;
  Result<> navigate(std::string_view url) override;

 private:
  struct Scheme {
    std::string origin;  // "http://ipc.localhost"
    SchemeHandler handler;
  };
  Win32WebView(MessageLoop& loop, Win32Window& window, std::string label)
      : loop_(loop), window_(window), label_(std::move(label)) {}
  void serve(engine::Request request, std::unique_ptr<engine::Deferral> deferral);
  void new_document();

  // A scheme request's way back, from any thread, to its deferral on the loop thread.
  class Ticket {
   public:
    Ticket(std::uint64_t id, std::shared_ptr<bool> alive, Win32WebView* view, MessageLoop& loop)
        : id_(id), alive_(std::move(alive)), view_(view), loop_(loop) {}
    ~Ticket();
    void answer(SchemeResponse response);

   private:
    void settle(std::optional<SchemeResponse> response);
    std::uint64_t id_;
    std::shared_ptr<bool> alive_;
    Win32WebView* view_;
    MessageLoop& loop_;
    bool answered_ = false;
  };

  MessageLoop& loop_;
  Win32Window& window_;
  std::string label_;
  std::vector<Scheme> schemes_;
  std::unique_ptr<engine::Environment> environment_;
  std::unique_ptr<engine::View> view_;
  std::vector<std::unique_ptr<DropTarget>> drop_targets_;
  // Requests the core has not answered yet, by number (loop thread only). One the core
  // dropped stays open until its document goes: ending it then, with a response of the
  // view's own, is the page's promise staying pending for as long as anyone can see it.
  // Past kUnansweredRequestsKept of them the oldest is ended first.
  struct Pending {
    std::unique_ptr<engine::Deferral> deferral;
    std::uint64_t document;
    bool dropped = false;
  };
  std::map<std::uint64_t, Pending> pending_;
  std::deque<std::uint64_t> dropped_;  // the numbers of those dropped, oldest first
  std::uint64_t last_pending_ = 0;
  std::uint64_t document_ = 0;  // counts the top-level documents committed
  HangWatch hang_watch_;
  // Answers that arrive after the view is gone are dropped; they check this first.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// How the page reaches a custom scheme on Windows: "http://" + scheme + ".localhost".
std::string scheme_origin(std::string_view scheme);

// The first document script: the page's `window.ipc`, frozen, whose postMessage sends one
// string over the runtime's message function as it was when the document was created.
const std::string& ipc_script();

// What ends a scheme request the core never answered, once no page can wait for it.
SchemeResponse ended_call_response();

// The host's permission rule for what the runtime asks.
engine::PermissionAnswer answer_permission(const engine::PermissionRequest& request,
                                           const std::function<bool(std::string_view)>& is_local_page);

}  // namespace valdrun::platform::win32
