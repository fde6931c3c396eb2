#include "bridge/events.hpp"

#include "bridge/page_scripts.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <array>

namespace valdrun::bridge {

// --- Names and targets -------------------------------------------------------------------

namespace {

struct CompiledPattern {
  pcre2_code* code = nullptr;
  CompiledPattern() {
    // Alphabetic rather than \p{L}: the vowel signs of Indic and Thai words are marks, yet
    // letters to their readers. Not \w, whose reach changed between PCRE2 releases.
    constexpr std::string_view kPattern = R"(\A[\p{Alphabetic}\p{N}/:_-]*\z)";
    int error = 0;
    PCRE2_SIZE offset = 0;
    code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kPattern.data()), kPattern.size(),
                         PCRE2_UTF | PCRE2_UCP, &error, &offset, nullptr);
  }
  ~CompiledPattern() { pcre2_code_free(code); }
};

}  // namespace

bool is_valid_event_name(std::string_view name) {
  static const CompiledPattern pattern;
  if (pattern.code == nullptr) return false;
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> match(
      pcre2_match_data_create_from_pattern(pattern.code, nullptr), &pcre2_match_data_free);
  if (!match) return false;
  // Without PCRE2_NO_UTF_CHECK, text that is not UTF-8 fails to match instead of misreading.
  return pcre2_match(pattern.code, reinterpret_cast<PCRE2_SPTR>(name.data()), name.size(), 0, 0, match.get(),
                     nullptr) >= 0;
}

namespace {

constexpr std::array<std::pair<EventTarget::Kind, std::string_view>, 6> kKinds{{
    {EventTarget::Kind::Any, "Any"},
    {EventTarget::Kind::AnyLabel, "AnyLabel"},
    {EventTarget::Kind::App, "App"},
    {EventTarget::Kind::Window, "Window"},
    {EventTarget::Kind::Webview, "Webview"},
    {EventTarget::Kind::WebviewWindow, "WebviewWindow"},
}};

std::string_view kind_name(EventTarget::Kind kind) {
  for (auto [k, name] : kKinds) {
    if (k == kind) return name;
  }
  return "Any";
}

bool is_window_or_webview(EventTarget::Kind kind) {
  using enum EventTarget::Kind;
  return kind == Window || kind == Webview || kind == WebviewWindow;
}

}  // namespace

std::string target_json(const EventTarget& target) {
  std::string out = "{\"kind\":\"" + std::string(kind_name(target.kind)) + "\"";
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
  std::string_view kind_text = kind->get_string();
  auto known = std::ranges::find(kKinds, kind_text, &std::pair<EventTarget::Kind, std::string_view>::second);
  if (known == kKinds.end()) {
    return std::unexpected(
        "unknown variant `" + std::string(kind_text) +
        "`, expected one of `Any`, `AnyLabel`, `App`, `Window`, `Webview`, `WebviewWindow`");
  }
  EventTarget target{.kind = known->first, .label = {}};
  if (EventTarget::has_label(target.kind)) {
    const auto* label = object.if_contains("label");
    if (label == nullptr) return std::unexpected("missing field `label`");
    if (!label->is_string()) return std::unexpected(invalid_type(*label, "a string"));
    target.label = std::string(label->get_string());
  }
  return target;
}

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
  script += "    configurable: true,\n";
  script += "  });\n";
  script += "})();";
  return script;
}

std::string unlisten_script(std::string_view name, std::uint32_t id) {
  return "(function () {\n  const store = " + std::string(kStore) + ";\n  const listeners = store ? store[" +
         json::quote(name) + "] : undefined;\n  if (listeners) {\n    delete listeners[" +
         std::to_string(id) + "];\n  }\n})();";
}

std::string emit_script(std::string_view name_json, std::string_view payload_json,
                        std::span<const std::uint32_t> ids) {
  std::string payload = value_expression(payload_json);
  std::string script;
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
                                               const EventTarget& target, std::uint32_t handler) {
  // Spent even when the page never gets the listener.
  std::uint32_t id = next_id_.fetch_add(1, std::memory_order_relaxed);
  std::uint64_t document = document_of(webview_label);
  // Not under the lock: the evaluation may wait for the main thread, which emits under it.
  if (auto ok = host_.evaluate(webview_label, listen_script(name, target, id, handler)); !ok) {
    return std::unexpected(ok.error());
  }
  std::lock_guard lock(mutex_);
  // The document that asked is gone, and its store with it.
  if (document_of_locked(webview_label) != document) return id;
  auto& by_name = page_[std::string(webview_label)];
  auto found = by_name.find(name);
  if (found == by_name.end()) found = by_name.emplace(std::string(name), std::vector<Entry>{}).first;
  found->second.push_back({target, id});
  return id;
}

platform::Result<> Events::unlisten(std::string_view webview_label, std::string_view name, std::uint32_t id) {
  if (auto ok = host_.evaluate(webview_label, unlisten_script(name, id)); !ok) return ok;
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
  if (!is_valid_event_name(name)) return std::unexpected(std::string(kInvalidEventName));
  // Written once, whatever the number of web views and listeners.
  const std::string name_json = json::quote(name);
  const std::string payload_json = json::write(payload);
  if (host_.on_main_thread()) return deliver(name, name_json, payload_json, audience);
  // The lock is held while scripts are evaluated; holding it on a worker that waits for the
  // main thread would deadlock against an emission the main thread starts meanwhile.
  auto delivered = host_.run_on_main([&] { return deliver(name, name_json, payload_json, audience); });
  if (!delivered) return std::unexpected(delivered.error());
  return *delivered;
}

platform::Result<> Events::deliver(std::string_view name, const std::string& name_json,
                                   const std::string& payload_json, const Audience& audience) {
  std::vector<std::pair<std::shared_ptr<const HostListener>, std::uint32_t>> host_calls;
  {
    std::lock_guard lock(mutex_);
    std::vector<std::uint32_t> ids;
    for (const auto& [label, by_name] : page_) {
      auto found = by_name.find(name);
      if (found == by_name.end()) continue;
      ids.clear();
      for (const auto& entry : found->second) {
        if (audience.reaches(entry.target)) ids.push_back(entry.id);
      }
      // A web view that is gone keeps its entries but takes no scripts.
      if (ids.empty() || !host_.window_of(label)) continue;
      if (auto ok = host_.evaluate(label, emit_script(name_json, payload_json, ids)); !ok) return ok;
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

void Events::document_replaced(std::string_view webview_label) {
  std::lock_guard lock(mutex_);
  page_.erase(std::string(webview_label));
  auto found = documents_.find(webview_label);
  if (found == documents_.end()) found = documents_.emplace(std::string(webview_label), 0).first;
  ++found->second;
}

std::uint64_t Events::document_of(std::string_view webview_label) const {
  std::lock_guard lock(mutex_);
  return document_of_locked(webview_label);
}

std::uint64_t Events::document_of_locked(std::string_view webview_label) const {
  auto found = documents_.find(webview_label);
  return found == documents_.end() ? 0 : found->second;
}

std::uint32_t Events::listen_host(std::string_view name, const EventTarget& target, HostListener listener) {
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
  for (auto named = host_listeners_.begin(); named != host_listeners_.end();) {
    std::erase_if(named->second, [&](const HostEntry& entry) { return entry.id == id; });
    named = named->second.empty() ? host_listeners_.erase(named) : std::next(named);
  }
}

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

void answer(const Responder& responder, const platform::Result<>& done) {
  if (!done) return responder.fail(done.error());
  responder.ok(nullptr);
}

void run_command(Host& host, const Call& call) {
  Args args(call);
  Events& events = host.events();
  const Responder& responder = call.responder;
  if (call.command == "listen") {
    auto event = args.get<EventName>("event");
    if (!event) return responder.fail(event.error());
    auto target = args.get<EventTarget>("target");
    if (!target) return responder.fail(target.error());
    auto handler = args.get<std::uint32_t>("handler");
    if (!handler) return responder.fail(handler.error());
    auto id = events.listen(call.webview_label, event->text, *target, *handler);
    if (!id) return responder.fail(id.error());
    return responder.ok(*id);
  }
  if (call.command == "unlisten") {
    auto event = args.get<EventName>("event");
    if (!event) return responder.fail(event.error());
    auto id = args.get<std::uint32_t>("eventId");
    if (!id) return responder.fail(id.error());
    return answer(responder, events.unlisten(call.webview_label, event->text, *id));
  }
  // emit and emit_to
  std::optional<EventTarget> target;
  if (call.command == "emit_to") {
    auto bound = args.get<EventTarget>("target");
    if (!bound) return responder.fail(bound.error());
    target = std::move(*bound);
  }
  auto event = args.get<EventName>("event");
  if (!event) return responder.fail(event.error());
  auto payload = args.get_optional<json::value>("payload");
  if (!payload) return responder.fail(payload.error());
  Audience audience = target ? Audience::to(std::move(*target)) : Audience::everyone();
  answer(responder, events.emit(event->text, payload->value_or(nullptr), audience));
}

}  // namespace

bool EventFamily::handle(Call& call) {
  constexpr std::array<std::string_view, 4> kCommands{"listen", "unlisten", "emit", "emit_to"};
  if (std::ranges::find(kCommands, call.command) == kCommands.end()) return false;
  host_.spawn([&host = host_, call = std::move(call)] { run_command(host, call); });
  return true;
}

}  // namespace valdrun::bridge
