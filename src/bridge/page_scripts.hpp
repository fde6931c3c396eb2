// The scripts the host writes into a page: the document-creation scripts installed in every
// document, and the short scripts it evaluates to answer calls and deliver channel data.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace valdrun::bridge {

// The values written into the bridge's own document scripts.
struct ScriptValues {
  std::string_view invoke_key;
  std::string_view os_name;
  std::string_view window_label;
  std::string_view webview_label;
  bool freeze_prototype = false;
};

// A script source with each value written in as a JSON string literal wherever
// "__TEMPLATE_<NAME>__" stands.
std::string fill(std::string_view source, std::initializer_list<std::pair<std::string_view, std::string_view>> values);

// The bridge's document-creation scripts in installation order: bootstrap, transport,
// metadata, and the core bundle. Families' initialization scripts follow them. All but the
// invoke key is written once per process for each set of the other values and shared; the
// key is written in per call.
std::vector<std::string> bridge_scripts(const ScriptValues& values);

// The warning a page writes when an answer finds no callback, in the words the transport
// script uses for the same case.
std::string missing_callback_warning_js(std::string_view id_expression);

// A JavaScript expression for the value of a JSON text. Objects and arrays that are large,
// or that may hold a "__proto__" key (which an object literal would take as the prototype
// rather than as a member), are passed through JSON.parse; everything else is written as it is.
std::string value_expression(std::string_view json_text);

// Calls the page function of a callback id with a value given as JSON text (written as
// value_expression does), or warns when the page no longer has it.
std::string callback_script(std::uint32_t callback_id, std::string_view json_text);

// Makes the page fetch a parked value and hand it to a page channel with its message index.
std::string channel_delivery_script(std::uint32_t data_id, std::uint32_t channel_id, std::uint32_t index);

// Makes the page fetch a parked call result and resolve the call through its callback.
std::string result_delivery_script(std::uint32_t data_id, std::uint32_t callback_id);

// A script that the host evaluates for a calling document, made to run only when the
// document the engine meets is of that document's origin (as document_origin writes it; an
// empty origin matches none). The engine evaluates in a web view's top document, which is
// not the caller's when the caller is a frame: a page of another origin that frames the
// start page must not receive its answers and events.
std::string for_documents_of(std::string_view origin, std::string script);

// for_documents_of(origin, callback_script(callback_id, json_text)), written in one pass.
std::string callback_script_for_documents_of(std::string_view origin, std::uint32_t callback_id,
                                             std::string_view json_text);

// Reports a text on the page's console as an error.
std::string console_error_script(std::string_view message);

}  // namespace valdrun::bridge
