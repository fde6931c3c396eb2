#include "bridge/page_scripts.hpp"

#include "bridge/dispatcher.hpp"
#include "common/json.hpp"

#include <memory>
#include <mutex>

namespace valdrun::bridge {

// The script sources, embedded from src/bridge/scripts/ at build time.
namespace embedded {
extern const std::string_view bootstrap, transport, metadata, freeze_prototype, pattern, pattern_dispatch,
    core, event;
}

std::string fill(std::string_view source, std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
  std::string out(source);
  for (auto [name, value] : values) {
    std::string placeholder = "__TEMPLATE_" + std::string(name) + "__";
    std::string literal = json::quote(value);
    for (auto at = out.find(placeholder); at != std::string::npos; at = out.find(placeholder, at + literal.size())) {
      out.replace(at, placeholder.size(), literal);
    }
  }
  return out;
}

namespace {

// Above this many bytes an object or array literal is slower for the engine to compile
// than a string it hands to JSON.parse.
constexpr std::size_t kJsonParseThreshold = 10240;
// The longest string literal the engines accept.
constexpr std::size_t kMaxStringLiteral = 1073741821;

std::string fetch_call(std::uint32_t data_id) {
  return "window.__HOST_INTERNALS__.invoke(" + json::quote(kChannelFetchCommand) +
         ", null, { headers: { \"Host-Channel-Id\": \"" + std::to_string(data_id) + "\" } })";
}

}  // namespace

namespace {

constexpr std::string_view kKeyPlaceholder = "__TEMPLATE_INVOKE_KEY__";

// The bridge's document scripts with every value but the invoke key written in, the transport
// script kept in the pieces around the key. They depend only on the compiled-in sources and on
// values that stay the same for a platform and a web view, so each is built once per process
// and shared, immutable, by every host after it; the key, drawn per run, is never part of it.
struct ScriptTemplate {
  std::string os_name;
  std::string window_label;
  std::string webview_label;
  bool freeze_prototype = false;

  std::string bootstrap;
  std::vector<std::string> transport_pieces;
  std::string metadata;
  std::string bundle;

  bool made_for(const ScriptValues& values) const {
    return os_name == values.os_name && window_label == values.window_label &&
           webview_label == values.webview_label && freeze_prototype == values.freeze_prototype;
  }
};

std::unique_ptr<const ScriptTemplate> make_template(const ScriptValues& values) {
  auto made = std::make_unique<ScriptTemplate>();
  made->os_name = values.os_name;
  made->window_label = values.window_label;
  made->webview_label = values.webview_label;
  made->freeze_prototype = values.freeze_prototype;
  made->bootstrap = embedded::bootstrap;
  // Cut at the key first, then each piece filled as the whole script was: the key's literal
  // (Z85, never an underscore) can make no placeholder, so the joined text is the one a fill
  // of the whole script with the key gives.
  std::string_view rest = embedded::transport;
  for (;;) {
    auto at = rest.find(kKeyPlaceholder);
    made->transport_pieces.push_back(fill(rest.substr(0, at), {{"OS_NAME", values.os_name},
                                                               {"FETCH_CHANNEL_DATA_COMMAND", kChannelFetchCommand}}));
    if (at == std::string_view::npos) break;
    rest.remove_prefix(at + kKeyPlaceholder.size());
  }
  made->metadata = fill(embedded::metadata, {{"WINDOW_LABEL", values.window_label},
                                             {"WEBVIEW_LABEL", values.webview_label}});
  std::string bundle;
  if (values.freeze_prototype) bundle += std::string(embedded::freeze_prototype) + "\n";
  for (auto piece : {embedded::pattern, embedded::pattern_dispatch, embedded::core, embedded::event}) {
    bundle += piece;
    bundle += '\n';
  }
  made->bundle = fill(bundle, {{"OS_NAME", values.os_name}});
  return made;
}

const ScriptTemplate& script_template(const ScriptValues& values) {
  // A process has one set per platform and web view label; the list stays that short.
  static std::mutex mutex;
  static std::vector<std::unique_ptr<const ScriptTemplate>> made;
  std::lock_guard lock(mutex);
  for (const auto& existing : made) {
    if (existing->made_for(values)) return *existing;
  }
  made.push_back(make_template(values));
  return *made.back();
}

}  // namespace

std::vector<std::string> bridge_scripts(const ScriptValues& values) {
  const ScriptTemplate& shared = script_template(values);
  std::string key = json::quote(values.invoke_key);
  std::string transport;
  std::size_t size = 0;
  for (const auto& piece : shared.transport_pieces) size += piece.size() + key.size();
  transport.reserve(size);
  for (std::size_t i = 0; i < shared.transport_pieces.size(); ++i) {
    if (i > 0) transport += key;
    transport += shared.transport_pieces[i];
  }
  std::vector<std::string> scripts;
  scripts.reserve(4);
  scripts.push_back(shared.bootstrap);
  scripts.push_back(std::move(transport));
  scripts.push_back(shared.metadata);
  scripts.push_back(shared.bundle);
  return scripts;
}

std::string missing_callback_warning_js(std::string_view id_expression) {
  return "console.warn(\"No callback is registered under id \" + " + std::string(id_expression) +
         " + \"; this can happen when the page is reloaded while the host is running an "
         "asynchronous operation\")";
}

namespace {

// Writes the value expression of a JSON text at the end of out, in place.
void append_value_expression(std::string& out, std::string_view json_text) {
  bool structured = !json_text.empty() && (json_text.front() == '{' || json_text.front() == '[');
  // A key may spell __proto__ with escapes; any escape sends the text through JSON.parse.
  // Only objects and arrays have keys, and a large one goes through JSON.parse anyway.
  auto may_set_prototype = [&] {
    return json_text.find("__proto__") != std::string_view::npos || json_text.find("\\u") != std::string_view::npos;
  };
  if (structured && (json_text.size() > kJsonParseThreshold || may_set_prototype())) {
    constexpr std::string_view kOpen = "JSON.parse('";
    constexpr std::string_view kClose = "')";
    std::size_t start = out.size();
    out.reserve(start + kOpen.size() + json_text.size() + json_text.size() / 16 + kClose.size());
    out += kOpen;
    std::size_t i = 0;
    while (i < json_text.size()) {
      // What needs no escape is copied in runs.
      std::size_t run = i;
      for (; run < json_text.size(); ++run) {
        char c = json_text[run];
        if (c == '\\' || c == '\'' || c == '\n' || c == '\r') break;
      }
      out.append(json_text, i, run - i);
      if (run == json_text.size()) break;
      switch (json_text[run]) {
        case '\\': out += "\\\\"; break;
        case '\'': out += "\\'"; break;
        // JSON may have line breaks between its tokens; a string literal may not.
        case '\n': out += "\\n"; break;
        default: out += "\\r"; break;
      }
      i = run + 1;
    }
    if (out.size() - start - kOpen.size() <= kMaxStringLiteral) {
      out += kClose;
      return;
    }
    out.resize(start);
  }
  out += json_text;
}

}  // namespace

std::string value_expression(std::string_view json_text) {
  std::string out;
  append_value_expression(out, json_text);
  return out;
}

namespace {

constexpr std::string_view kForDocumentsClose = " }";

// The opening of for_documents_of's test, at the end of out.
void append_origin_test(std::string& out, std::string_view origin) {
  // Page code can neither redefine window.location nor its members, so this reads the
  // document's own origin whatever the page has done; opaque documents read "null", never
  // empty.
  out += "if (window.location.origin === ";
  out += json::quote(origin);
  out += ") { ";
}

// callback_script's text at the end of out, the value written once, straight into it.
void append_callback_script(std::string& out, std::uint32_t callback_id, std::string_view json_text) {
  // A block rather than a function called at once: every callback script names its own id, so
  // the engine compiles each one afresh, and a block is one unit to compile where the function
  // form is two. The closing `void 0` keeps the script's own value undefined, as the function
  // form's was, whatever the callback returns.
  std::string id = std::to_string(callback_id);
  out += "{ const callback = window[\"_" + id + "\"]; if (callback) { callback(";
  append_value_expression(out, json_text);
  out += "); } else { " + missing_callback_warning_js(id) + "; } } void 0;";
}

// Room for a value's script: escapes of a JSON.parse text, and the words around it.
std::size_t callback_script_room(std::string_view json_text, std::string_view origin = {}) {
  return json_text.size() + json_text.size() / 16 + origin.size() + 320;
}

}  // namespace

std::string callback_script(std::uint32_t callback_id, std::string_view json_text) {
  std::string script;
  script.reserve(callback_script_room(json_text));
  append_callback_script(script, callback_id, json_text);
  return script;
}

std::string callback_script_for_documents_of(std::string_view origin, std::uint32_t callback_id,
                                             std::string_view json_text) {
  // Written front to back into one buffer: wrapping a finished script would move a large
  // value once more to make room for the test in front of it.
  std::string script;
  script.reserve(callback_script_room(json_text, origin));
  append_origin_test(script, origin);
  append_callback_script(script, callback_id, json_text);
  script += kForDocumentsClose;
  return script;
}

std::string channel_delivery_script(std::uint32_t data_id, std::uint32_t channel_id, std::uint32_t index) {
  return fetch_call(data_id) + ".then((response) => window[\"_" + std::to_string(channel_id) +
         "\"]({ message: response, id: " + std::to_string(index) + " })).catch(console.error);";
}

std::string result_delivery_script(std::uint32_t data_id, std::uint32_t callback_id) {
  return fetch_call(data_id) + ".then((response) => window[\"_" + std::to_string(callback_id) +
         "\"](response)).catch(console.error);";
}

std::string for_documents_of(std::string_view origin, std::string script) {
  std::string test;
  append_origin_test(test, origin);
  script.insert(0, test);
  script += kForDocumentsClose;
  return script;
}

std::string console_error_script(std::string_view message) {
  return "console.error(" + json::quote(message) + ");";
}

}  // namespace valdrun::bridge
