// One page call as the host sees it, and the one-shot responder that answers it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "common/bytes.hpp"
#include "common/json.hpp"
#include "platform/platform.hpp"

namespace valdrun::bridge {

// A JSON payload is parsed as json::Arguments only when it has long byte arrays at its top
// level; otherwise it is the plain tree.
using Body = std::variant<json::value, Bytes, json::Arguments>;

struct InvokeRequest {
  std::string cmd;
  std::uint32_t callback = 0;
  std::uint32_t error = 0;
  std::string origin;  // the page URL the call came from, as received
  Body body;
  platform::Headers headers;
  std::string invoke_key;
};

// What a command yields, exactly once per call.
struct JsonText {
  std::string text;
};
struct ErrorValue {
  json::value value;  // the bridge's own errors are strings
};
using InvokeResponse = std::variant<JsonText, Bytes, ErrorValue>;

// Sends one answer. Copies share one slot; the first answer wins and later ones are
// dropped. Safe to use from any thread. A call whose every copy is dropped unanswered is
// answered with an error, so a page never waits for an answer that cannot come.
class Responder {
 public:
  using Sink = std::function<void(InvokeResponse)>;
  explicit Responder(Sink sink);

  void respond(InvokeResponse response) const;
  void ok(const json::value& value) const { respond(JsonText{json::write(value)}); }
  void ok_bytes(Bytes bytes) const { respond(std::move(bytes)); }
  void fail(std::string message) const { respond(ErrorValue{json::value(std::move(message))}); }
  // Drops the call without any answer (a call with a wrong invoke key gets none).
  void abandon() const;

 private:
  struct Slot;
  std::shared_ptr<Slot> slot_;
};

}  // namespace valdrun::bridge
