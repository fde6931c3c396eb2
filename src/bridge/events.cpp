#include "bridge/events.hpp"

#include "bridge/page_scripts.hpp"

#include <algorithm>
#include <array>

#include "common/names.hpp"
#include "common/regex.hpp"

namespace valdrun::bridge {

// --- Names and targets -------------------------------------------------------------------

bool is_valid_event_name(std::string_view name) {
  // Alphabetic rather than \p{L}: the vowel signs of Indic and Thai words are marks, yet
  // letters to their readers. Not \w, whose reach changed between PCRE2 releases.
  static const auto pattern = Regex::compile(R"(\A[\p{Alphabetic}\p{N}/:_-]*\z)");
  // A pattern that failed to compile rejects every name instead of letting names through
  // unchecked.
  return pattern && pattern->matches(name);
}

namespace {

// Used in both directions: target_json writes these names and the EventTarget conversion looks
// them up, so both sides agree on the spelling. A new kind needs a row here and a larger count.
constexpr NameTable<EventTarget::Kind, 6> kKinds({{
    {EventTarget::Kind::Any, "Any"},
    {EventTarget::Kind::AnyLabel, "AnyLabel"},
    {EventTarget::Kind::App, "App"},
    {EventTarget::Kind::Window, "Window"},
    {EventTarget::Kind::Webview, "Webview"},
    {EventTarget::Kind::WebviewWindow, "WebviewWindow"},
}});

bool is_window_or_webview(EventTarget::Kind kind) {
  using enum EventTarget::Kind;
  return kind == Window || kind == Webview || kind == WebviewWindow;
}

}  // namespace

std::string target_json(const EventTarget& target) {
  std::string out = "{\"kind\":\"" + std::string(kKinds.name(target.kind)) + "\"";
  if (EventTarget::has_label(target.kind)) {
    out += ",\"label\":";
    json::quote_to(out, target.label);
  }
  out += '}';
  return out;
}

std::expected<EventName, std::string> ArgType<EventName>::from(const json::value& v) {
  auto text = ArgType<std::string>::from(v);
  if (!text) return std::unexpected(text.error());
  if (!is_valid_event_name(*text)) return std::unexpected(std::string(kInvalidEventName));
  return EventName{std::move(*text)};
}

std::expected<EventTarget, std::string> ArgType<EventTarget>::from(const json::value& v) {
  if (!v.is_object()) return std::unexpected(invalid_type(v, "an event target"));
  const auto& object = v.get_object();
  const auto* kind = object.if_contains("kind");
  if (kind == nullptr) return std::unexpected("missing field `kind`");
  if (!kind->is_string()) return std::unexpected(invalid_type(*kind, "a target kind"));
  auto known = kKinds.find(kind->get_string());
  if (!known) return std::unexpected(kKinds.unknown(kind->get_string()));
  EventTarget target{.kind = *known, .label = {}};
  // A label sent with Any or App is ignored and stays empty, because Audience::reaches may compare
  // whole targets: {"kind":"App","label":"x"} must still equal a plain App target.
  if (EventTarget::has_label(target.kind)) {
    const auto* label = object.if_contains("label");
    if (label == nullptr) return std::unexpected("missing field `label`");
    if (!label->is_string()) return std::unexpected(invalid_type(*label, "a string"));
    target.label = std::string(label->get_string());
  }
  return target;
}

// With label main, a Window target reaches Window listeners for main but not WebviewWindow ones;
// the window form reaches both, and an AnyLabel target reaches Window, Webview and WebviewWindow.
// Listeners of kind Any pass before the form is looked at.
bool Audience::reaches(const EventTarget& listener) const {
  using enum EventTarget::Kind;
  if (listener.kind == Any) return true;
  switch (form_) {
    case Form::Everyone: return true;
    case Form::Window:
      return (listener.kind == Window || listener.kind == WebviewWindow) && listener.label == target_.label;
    case Form::Target:
      if (target_.kind == Any) return true;
      if (target_.kind == AnyLabel)
        return is_window_or_webview(listener.kind) && listener.label == target_.label;
      return listener == target_;
  }
  return false;
}

// --- Scripts -----------------------------------------------------------------------------

namespace {

constexpr std::string_view kStore = "window[\"__internal_unstable_listeners_object_id__\"]";

}  // namespace

std::string listen_script(std::string_view name, const EventTarget& target, std::uint32_t id,
                          std::uint32_t handler) {
  std::string key = json::quote(name);
  std::string script;
  script.reserve(512);
  script += "(function () {\n";
  script += "  if (" + std::string(kStore) + " === undefined) {\n";
  // The null prototype leaves the store without inherited members, so a valid event name such as
  // constructor reads as undefined until a listener is added under it.
  script +=
      "    Object.defineProperty(window, \"__internal_unstable_listeners_object_id__\", "
      "{ value: Object.create(null) });\n";
  script += "  }\n";
  script += "  const store = " + std::string(kStore) + ";\n";
  script += "  if (store[" + key + "] === undefined) {\n";
  script += "    Object.defineProperty(store, " + key + ", { value: Object.create(null) });\n";
  script += "  }\n";
  script += "  Object.defineProperty(store[" + key + "], " + std::to_string(id) + ", {\n";
  script += "    value: { target: " + target_json(target) + ", handler: window[\"_" +
            std::to_string(handler) + "\"] },\n";
  // Properties made by defineProperty cannot be deleted by default; unlisten_script needs this
  // flag for its delete.
  script += "    configurable: true,\n";
  script += "  });\n";
  script += "})();";
  return script;
}

std::string unlisten_script(std::string_view name, std::uint32_t id) {
  // A page that never registered anything has no store, and indexing undefined would throw, hence
  // the check before the lookup.
  return "(function () {\n  const store = " + std::string(kStore) + ";\n  const listeners = store ? store[" +
         json::quote(name) + "] : undefined;\n  if (listeners) {\n    delete listeners[" +
         std::to_string(id) + "];\n  }\n})();";
}

std::string emit_script(std::string_view name_json, std::string_view payload_json,
                        std::span<const std::uint32_t> ids) {
  std::string payload = value_expression(payload_json);
  std::string script;
  // Eleven characters per id cover the ten digits of 4294967295, the largest 32-bit value, and a
  // comma; 160 covers the fixed text.
  script.reserve(name_json.size() + payload.size() + ids.size() * 11 + 160);
  script += "(function () {\n  const dispatch = window[\"__internal_unstable_listeners_function_id__\"];\n";
  script += "  if (dispatch) {\n    dispatch({ event: ";
  script += name_json;
  script += ", payload: ";
  script += payload;
  script += " }, [";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i != 0) script += ',';
    script += std::to_string(ids[i]);
  }
  script += "]);\n  }\n})();";
  return script;
}

// --- The registry ------------------------------------------------------------------------

platform::Result<std::uint32_t> Events::listen(std::string_view webview_label, std::string_view name,
                                               const EventTarget& target, std::uint32_t handler,
                                               std::string_view document_origin) {
  // Spent even when the page never gets the listener.
  std::uint32_t id = next_id_.fetch_add(1, std::memory_order_relaxed);
  std::uint64_t document = document_of(webview_label);
  // Not under the lock: the evaluation may wait for the main thread, which emits under it.
  if (auto ok = host_.evaluate(webview_label,
                               for_documents_of(document_origin, listen_script(name, target, id, handler)));
      !ok) {
    return std::unexpected(ok.error());
  }
  std::lock_guard lock(mutex_);
  // The document that asked is gone, and its store with it.
  if (document_of_locked(webview_label) != document) return id;
  auto& by_name = page_[std::string(webview_label)];
  auto found = by_name.find(name);
  if (found == by_name.end()) found = by_name.emplace(std::string(name), std::vector<Entry>{}).first;
  found->second.push_back({target, id, std::string(document_origin)});
  return id;
}

platform::Result<> Events::unlisten(std::string_view webview_label, std::string_view name, std::uint32_t id,
                                    std::string_view document_origin) {
  if (auto ok = host_.evaluate(webview_label, for_documents_of(document_origin, unlisten_script(name, id))); !ok) {
    return ok;
  }
  std::lock_guard lock(mutex_);
  for (auto& [label, by_name] : page_) {
    auto found = by_name.find(name);
    if (found == by_name.end()) continue;
    std::erase_if(found->second, [&](const Entry& entry) { return entry.id == id; });
    if (found->second.empty()) by_name.erase(found);
  }
  return {};
}

platform::Result<> Events::emit(std::string_view name, const json::value& payload, const Audience& audience) {
  // Page names were checked while binding; this also covers callers that did not go through
  // EventName.
  if (!is_valid_event_name(name)) return std::unexpected(std::string(kInvalidEventName));
  // Written once, whatever the number of web views and listeners.
  const std::string name_json = json::quote(name);
  const std::string payload_json = json::write(payload);
  if (host_.on_main_thread()) return deliver(name, name_json, payload_json, audience);
  // The lock is held while scripts are evaluated; holding it on a worker that waits for the
  // main thread would deadlock against an emission the main thread starts meanwhile.
  auto delivered = host_.run_on_main([&] { return deliver(name, name_json, payload_json, audience); });
  // Two results are nested: the outer one fails when the loop stopped before deliver ran, the
  // inner one is what deliver itself answered.
  if (!delivered) return std::unexpected(delivered.error());
  return *delivered;
}

platform::Result<> Events::deliver(std::string_view name, const std::string& name_json,
                                   const std::string& payload_json, const Audience& audience) {
  std::vector<std::pair<std::shared_ptr<const HostListener>, std::uint32_t>> host_calls;
  {
    std::lock_guard lock(mutex_);
    // The ids each origin's documents registered: one script for each, run only there.
    std::vector<std::pair<std::string_view, std::vector<std::uint32_t>>> by_origin;
    for (const auto& [label, by_name] : page_) {
      auto found = by_name.find(name);
      if (found == by_name.end()) continue;
      by_origin.clear();
      for (const auto& entry : found->second) {
        if (!audience.reaches(entry.target)) continue;
        auto group = std::ranges::find(by_origin, std::string_view(entry.document_origin),
                                       &decltype(by_origin)::value_type::first);
        if (group == by_origin.end()) group = by_origin.insert(by_origin.end(), {entry.document_origin, {}});
        group->second.push_back(entry.id);
      }
      // A web view that is gone keeps its entries but takes no scripts.
      if (by_origin.empty() || !host_.window_of(label)) continue;
      for (const auto& [origin, ids] : by_origin) {
        auto script = for_documents_of(origin, emit_script(name_json, payload_json, ids));
        if (auto ok = host_.evaluate(label, std::move(script)); !ok) return ok;
      }
    }
    if (auto found = host_listeners_.find(name); found != host_listeners_.end()) {
      for (const auto& entry : found->second) {
        if (audience.reaches(entry.target)) host_calls.emplace_back(entry.listener, entry.id);
      }
    }
  }
  // Outside the lock, so that a listener may listen or unlisten.
  for (const auto& [listener, id] : host_calls) (*listener)(HostEvent{name, payload_json, id});
  return {};
}

// Both steps happen under the lock that listen takes to record: an entry recorded earlier is
// erased here, and one about to be recorded finds a changed count.
void Events::document_replaced(std::string_view webview_label) {
  std::lock_guard lock(mutex_);
  page_.erase(std::string(webview_label));
  auto found = documents_.find(webview_label);
  // Starts at 0, the count document_of_locked reports for an unknown label, so the first commit
  // makes it 1 and a listen begun before it notices.
  if (found == documents_.end()) found = documents_.emplace(std::string(webview_label), 0).first;
  ++found->second;
}

// Takes the mutex itself, and std::mutex is not recursive, so code that already holds it must call
// document_of_locked.
std::uint64_t Events::document_of(std::string_view webview_label) const {
  std::lock_guard lock(mutex_);
  return document_of_locked(webview_label);
}

std::uint64_t Events::document_of_locked(std::string_view webview_label) const {
  auto found = documents_.find(webview_label);
  return found == documents_.end() ? 0 : found->second;
}

std::uint32_t Events::listen_host(std::string_view name, const EventTarget& target, HostListener listener) {
  // Drawn from the same counter as page listeners. Relaxed order is enough because only distinct
  // numbers matter, not the order of other memory accesses.
  std::uint32_t id = next_id_.fetch_add(1, std::memory_order_relaxed);
  std::lock_guard lock(mutex_);
  auto found = host_listeners_.find(name);
  if (found == host_listeners_.end()) {
    found = host_listeners_.emplace(std::string(name), std::vector<HostEntry>{}).first;
  }
  found->second.push_back({target, id, std::make_shared<const HostListener>(std::move(listener))});
  return id;
}

void Events::unlisten_host(std::uint32_t id) {
  std::lock_guard lock(mutex_);
  // Only the id is given, so every name is searched; erase returns the next iterator, which keeps
  // the walk valid after a name is dropped.
  for (auto named = host_listeners_.begin(); named != host_listeners_.end();) {
    std::erase_if(named->second, [&](const HostEntry& entry) { return entry.id == id; });
    named = named->second.empty() ? host_listeners_.erase(named) : std::next(named);
  }
}

// Listeners of kind Webview or AnyLabel do not count, even with the same label: for window main,
// only Window main or WebviewWindow main gives true.
bool Events::window_listens(std::string_view name, std::string_view window_label) const {
  using enum EventTarget::Kind;
  std::lock_guard lock(mutex_);
  for (const auto& [label, by_name] : page_) {
    auto found = by_name.find(name);
    if (found == by_name.end()) continue;
    for (const auto& entry : found->second) {
      if ((entry.target.kind == Window || entry.target.kind == WebviewWindow) &&
          entry.target.label == window_label) {
        return true;
      }
    }
  }
  return false;
}

// --- The family --------------------------------------------------------------------------

namespace {

Answer done(const platform::Result<>& result) {
  if (!result) return std::unexpected(result.error());
  return json::value(nullptr);
}

Answer listen(EventFamily& family, const Call& call, EventName event, EventTarget target, std::uint32_t handler) {
  auto id = family.host().events().listen(call.webview_label, event.text, target, handler, call.document_origin);
  if (!id) return std::unexpected(id.error());
  return json::value(*id);
}

Answer unlisten(EventFamily& family, const Call& call, EventName event, std::uint32_t id) {
  return done(family.host().events().unlisten(call.webview_label, event.text, id, call.document_origin));
}

Answer emit_to_audience(EventFamily& family, const EventName& event, std::optional<json::value> payload,
                        const Audience& audience) {
  return done(family.host().events().emit(event.text, std::move(payload).value_or(nullptr), audience));
}

Answer emit(EventFamily& family, const Call&, EventName event, std::optional<json::value> payload) {
  return emit_to_audience(family, event, std::move(payload), Audience::everyone());
}

// emit_to reads its target first.
Answer emit_to(EventFamily& family, const Call&, EventTarget target, EventName event,
               std::optional<json::value> payload) {
  return emit_to_audience(family, event, std::move(payload), Audience::to(std::move(target)));
}

}  // namespace

std::span<const Command<EventFamily>> EventFamily::commands() {
  static constexpr auto kCommands = std::to_array<Command<EventFamily>>({
      {"listen", RunsOn::Workers, bound<listen, "event", "target", "handler">},
      {"unlisten", RunsOn::Workers, bound<unlisten, "event", "eventId">},
      {"emit", RunsOn::Workers, bound<emit, "event", "payload">},
      {"emit_to", RunsOn::Workers, bound<emit_to, "target", "event", "payload">},
  });
  return kCommands;
}

}  // namespace valdrun::bridge
