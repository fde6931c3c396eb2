// The two ways a call reaches the host: POST requests to the ipc scheme, and strings on the
// web view's message channel. Each turns what arrives into an InvokeRequest and sends the
// answer back the way the page expects it.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include "bridge/invocation.hpp"
#include "platform/platform.hpp"

namespace valdrun::bridge {

// Whether a presented invoke key is the run's. A call that fails it is dropped at dispatch,
// so its body is checked as JSON but never built.
using KeyCheck = std::function<bool(std::string_view presented)>;
inline bool any_key(std::string_view) { return true; }

// Parses a custom-scheme request, stopping at the first failure, whose text is returned.
std::expected<InvokeRequest, std::string> parse_scheme_request(platform::SchemeRequest&& request,
                                                              const KeyCheck& key_matches = any_key);

// The response for a command's answer, and for a request that could not be served.
platform::SchemeResponse scheme_response(InvokeResponse&& answer);
platform::SchemeResponse scheme_failure(int status, std::string_view text);
platform::SchemeResponse scheme_preflight();

// A parsed message-channel call.
struct ChannelMessage {
  InvokeRequest request;
  bool custom_protocol_blocked = false;
};

// Parses a message-channel string; the error is the text for the page's console. A message
// with a wrong key has a null payload.
std::expected<ChannelMessage, std::string> parse_channel_message(std::string_view text,
                                                                 const KeyCheck& key_matches = any_key);

}  // namespace valdrun::bridge
