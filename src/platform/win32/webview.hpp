// The web view of the Windows backend: sets a runtime's view up in a window, in the order
// and with the settings the program needs, and carries scheme requests and page messages
// between the view and the core.
#pragma once

#include <map>

#include "platform/win32/drop_target.hpp"
#include "platform/win32/engine.hpp"
#include "platform/win32/message_loop.hpp"
#include "platform/win32/window.hpp"

namespace valdrun::platform::win32 {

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
  // Requests the core has not answered yet, by number (loop thread only).
  std::map<std::uint64_t, std::unique_ptr<engine::Deferral>> pending_;
  std::uint64_t last_pending_ = 0;
  // Answers that arrive after the view is gone are dropped; they check this first.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// How the page reaches a custom scheme on Windows: "http://" + scheme + ".localhost".
std::string scheme_origin(std::string_view scheme);

}  // namespace valdrun::platform::win32
