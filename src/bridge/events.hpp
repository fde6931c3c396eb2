// Events between page and host: the application-wide listener registry, how an emission
// finds its listeners, the scripts that keep the page's listener store in step with the
// registry, and the command family behind "plugin:event|...".
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/args.hpp"
#include "bridge/family.hpp"
#include "bridge/host.hpp"
#include "common/json.hpp"

namespace valdrun::bridge {

// --- Names and targets -------------------------------------------------------------------

inline constexpr std::string_view kInvalidEventName =
    "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";

// Letters and digits of any script, "-", "/", ":" and "_"; the empty name is valid.
bool is_valid_event_name(std::string_view name);

// A name the page supplied, already checked.
struct EventName {
  std::string text;
};

struct EventTarget {
  enum class Kind { Any, AnyLabel, App, Window, Webview, WebviewWindow };
  Kind kind = Kind::Any;
  std::string label;  // empty for Any and App

  static bool has_label(Kind kind) { return kind != Kind::Any && kind != Kind::App; }
  bool operator==(const EventTarget&) const = default;
};

// {"kind":"Window","label":"main"}, the form the page passes and its store keeps.
std::string target_json(const EventTarget& target);

template <>
struct ArgType<EventName> {
  static std::expected<EventName, std::string> from(const json::value& v);
};
template <>
struct ArgType<EventTarget> {
  static std::expected<EventTarget, std::string> from(const json::value& v);
};

// Whom one emission is for. Listeners registered with kind Any hear every emission.
class Audience {
 public:
  // plugin:event|emit, emit_to with kind Any, window and web-view creation.
  static Audience everyone() { return Audience(Form::Everyone, {}); }
  // plugin:event|emit_to, and file drags addressed by label.
  static Audience to(EventTarget target) { return Audience(Form::Target, std::move(target)); }
  // A window's own events: listeners for that window, alone or with its web view.
  static Audience window(std::string label) {
    return Audience(Form::Window, {EventTarget::Kind::Window, std::move(label)});
  }

  bool reaches(const EventTarget& listener) const;

 private:
  enum class Form { Everyone, Target, Window };
  Audience(Form form, EventTarget target) : form_(form), target_(std::move(target)) {}
  Form form_;
  EventTarget target_;
};

// --- Scripts the host evaluates ----------------------------------------------------------

// Adds a listener to the page's store, with the handler the page registered under the
// callback id (looked up once, now).
std::string listen_script(std::string_view name, const EventTarget& target, std::uint32_t id,
                          std::uint32_t handler);
// Drops a listener from the page's store; nothing when the store does not have it.
std::string unlisten_script(std::string_view name, std::uint32_t id);
// Hands one event to the page's dispatch function with the ids it reaches. Name and
// payload are JSON texts; the payload is written as value_expression writes it.
std::string emit_script(std::string_view name_json, std::string_view payload_json,
                        std::span<const std::uint32_t> ids);

// --- The registry ------------------------------------------------------------------------

// What a host-side listener receives: the name, the payload as JSON text, its own id.
struct HostEvent {
  std::string_view name;
  std::string_view payload;
  std::uint32_t id;
};
using HostListener = std::function<void(const HostEvent&)>;

class Events {
 public:
  explicit Events(Host& host) : host_(host) {}

  // Registers a page listener of a document of `document_origin` in a web view; answers its
  // id. The registry changes only once the page's store did. Its registration and every
  // delivery to it run only in a document of that origin. From any thread but never while
  // the main thread waits.
  platform::Result<std::uint32_t> listen(std::string_view webview_label, std::string_view name,
                                         const EventTarget& target, std::uint32_t handler,
                                         std::string_view document_origin);
  // Removes every listener with this id under this name, in every web view; the page's
  // store of a document of `document_origin` is told.
  platform::Result<> unlisten(std::string_view webview_label, std::string_view name, std::uint32_t id,
                              std::string_view document_origin);

  // Delivers one event. Runs on the main thread: from elsewhere it waits for it. Stops at the
  // first web view that cannot take the event and answers that failure.
  platform::Result<> emit(std::string_view name, const json::value& payload, const Audience& audience);

  // The web view committed a new document: the listeners the old one registered went with
  // its store, so they are dropped. A registration under way for the old document is not
  // kept either.
  void document_replaced(std::string_view webview_label);

  // Listeners inside the host. The listener may listen and unlisten itself.
  std::uint32_t listen_host(std::string_view name, const EventTarget& target, HostListener listener);
  void unlisten_host(std::uint32_t id);

  // Whether some web view listens to name for this window itself (kind Window or
  // WebviewWindow with its label): such a close-request listener keeps the window open.
  bool window_listens(std::string_view name, std::string_view window_label) const;

 private:
  struct Entry {
    EventTarget target;
    std::uint32_t id;
    std::string document_origin;
  };
  struct HostEntry {
    EventTarget target;
    std::uint32_t id;
    std::shared_ptr<const HostListener> listener;
  };
  using ByName = std::map<std::string, std::vector<Entry>, std::less<>>;

  std::uint64_t document_of(std::string_view webview_label) const;
  std::uint64_t document_of_locked(std::string_view webview_label) const;  // hold mutex_
  platform::Result<> deliver(std::string_view name, const std::string& name_json,
                             const std::string& payload_json, const Audience& audience);

  Host& host_;
  std::atomic<std::uint32_t> next_id_{0};
  // Held while an emission evaluates, on the main thread only; registration and removal
  // take it after their script ran.
  mutable std::mutex mutex_;
  std::map<std::string, ByName, std::less<>> page_;  // web-view label -> name -> entries
  // web-view label -> documents committed so far
  std::map<std::string, std::uint64_t, std::less<>> documents_;
  std::map<std::string, std::vector<HostEntry>, std::less<>> host_listeners_;
};

// "plugin:event|listen", "unlisten", "emit", "emit_to"; each runs on the worker pool.
class EventFamily final : public TableFamily<EventFamily> {
 public:
  explicit EventFamily(Host& host) : TableFamily(host) {}
  static constexpr std::string_view kName = "event";
  static std::span<const Command<EventFamily>> commands();
};

}  // namespace valdrun::bridge
