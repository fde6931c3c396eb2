/*
 * Turns calls that arrive as scheme requests or as message-channel strings into InvokeRequests,
 * and turns answers into scheme responses. Both parsers check their fields in a fixed order and
 * return the text of the first failure. Both use key_matches to avoid building large values for a
 * caller with the wrong key: such a call still parses successfully, with its presented key in
 * invoke_key, and is left for dispatch to drop.
 */
#include "bridge/transports.hpp"

#include "common/ascii.hpp"
#include "common/last_answer.hpp"
#include "common/url.hpp"
#include "common/utf8.hpp"

namespace valdrun::bridge {

namespace {

// Accepts tab and 0x20 to 0x7E. An empty value passes, so callers that need content must check for
// it themselves.
bool printable(std::string_view value) {
  for (unsigned char c : value) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

// Absent also covers a Content-Type with unprintable bytes. Other is a well-formed type that no
// branch can read.
enum class MediaKind { Absent, Json, OctetStream, Other };

bool token_char(unsigned char c) {
  return c > 0x20 && c < 0x7F && std::string_view("()<>@,;:\\\"/[]?={}").find(static_cast<char>(c)) == std::string_view::npos;
}

// Whether the text is a media type: a type, "/", a subtype, and optional parameters.
bool is_media_type(std::string_view text) {
  auto slash = text.find('/');
  if (slash == 0 || slash == std::string_view::npos) return false;
  auto end = text.find(';');
  // Only the part before ';' is checked, less its trailing blanks: "text/plain ; x" is judged as
  // "text/plain". What the parameters hold does not matter here.
  std::string_view essence = text.substr(0, end);
  while (!essence.empty() && (essence.back() == ' ' || essence.back() == '\t')) essence.remove_suffix(1);
  for (std::size_t i = 0; i < essence.size(); ++i) {
    // Only the first slash is exempt, so a second one fails as a separator: "a/b/c" is refused.
    if (i != slash && !token_char(static_cast<unsigned char>(essence[i]))) return false;
  }
  // Refuses an empty subtype, as in "text/", where 5 < 5 fails. It also refuses a slash that lies
  // beyond the ';': in "a;b/c" the essence is "a", and 4 < 1 fails.
  return slash + 1 < essence.size();
}

// The callback and error ids, each checked in turn with its own texts.
std::expected<std::uint32_t, std::string> callback_header(const platform::Headers& headers, std::string_view name,
                                                          std::string_view word) {
  auto value = headers.get(name);
  if (!value) return std::unexpected("missing " + std::string(name) + " header");
  if (!printable(*value)) return std::unexpected("Host " + std::string(word) + " header value must be a string");
  // An empty value, "+1" and "4294967296" (one past the largest u32) all end in the numeric-string
  // error.
  auto id = ascii::whole_u32(*value);
  if (!id) return std::unexpected("Host " + std::string(word) + " header value must be a numeric string");
  return *id;
}

// Room for the two more headers every answer adds, so an answer's headers grow no further.
platform::Headers cors_headers() {
  platform::Headers headers;
  headers.reserve(4);
  headers.add("Access-Control-Allow-Origin", "*");
  // Browsers hide most response headers from a script of another origin unless they are named
  // here, and Host-Response is what tells an ok answer from an error.
  headers.add("Access-Control-Expose-Headers", "Host-Response");
  return headers;
}

}  // namespace

std::expected<InvokeRequest, std::string> parse_scheme_request(platform::SchemeRequest&& request,
                                                              const KeyCheck& key_matches) {
  InvokeRequest out;
  std::string_view path = request.path;
  if (path.starts_with('/')) path.remove_prefix(1);
  out.cmd = url::percent_decode(path);
  // Percent escapes can spell bytes that are not UTF-8, such as %FF, so this check has to follow
  // the decoding.
  if (!utf8::is_valid(out.cmd)) out.cmd = utf8::make_valid(out.cmd);

  MediaKind media = MediaKind::Absent;
  // A view into the request's headers, which stay in place until the request is read.
  std::string_view content_type;
  if (auto header = request.headers.get("Content-Type"); header && printable(*header)) {
    content_type = *header;
    // A malformed type fails at once, but a well-formed type that is not supported waits for the
    // switch below, so a missing key, origin or id header is reported before it.
    if (!is_media_type(content_type)) return std::unexpected("unknown content type");
    // Only the two bare media types are taken; with parameters they are not implemented.
    if (ascii::equal_ignoring_case(content_type, "application/json")) media = MediaKind::Json;
    else if (ascii::equal_ignoring_case(content_type, "application/octet-stream")) media = MediaKind::OctetStream;
    else media = MediaKind::Other;
  }

  auto key = request.headers.get("Host-Invoke-Key");
  if (!key) return std::unexpected("missing Host-Invoke-Key header");
  if (!printable(*key)) return std::unexpected("Host invoke key header value must be a string");
  out.invoke_key = std::string(*key);

  auto origin = request.headers.get("Origin");
  if (!origin) return std::unexpected("missing Origin header");
  if (!printable(*origin)) return std::unexpected("Origin header value must be a string");
  static LastAnswer<bool> last_origin;
  if (!last_origin.get(*origin, url::is_absolute_url)) return std::unexpected("Origin header is not a valid URL");
  out.origin = std::string(*origin);

  auto callback = callback_header(request.headers, "Host-Callback", "callback");
  if (!callback) return std::unexpected(callback.error());
  out.callback = *callback;
  auto error = callback_header(request.headers, "Host-Error", "error");
  if (!error) return std::unexpected(error.error());
  out.error = *error;

  // Taken out of the request so that a JSON body is gone as soon as it is parsed.
  Bytes body = std::move(request.body);
  switch (media) {
    case MediaKind::Absent:
    case MediaKind::OctetStream:
      out.body = std::move(body);
      break;
    case MediaKind::Json: {
      // Empty text is not valid JSON and the parser would refuse it, so a call sent without a body
      // is given an empty object as its arguments.
      if (body.empty()) {
        out.body = json::value(json::object());
        break;
      }
      if (!key_matches(out.invoke_key)) {
        // Dropped at dispatch: only whether it parses can be seen, so it is not built.
        if (auto checked = json::skim(as_text(body), {}); !checked) return std::unexpected(checked.error());
        // The call still counts as parsed. Dispatch finds the wrong key in invoke_key, and the
        // null only fills the body's place.
        out.body = json::value(nullptr);
        break;
      }
      auto parsed = json::parse_arguments(as_text(body));
      if (!parsed) return std::unexpected(parsed.error());
      // parse_arguments takes long arrays of byte values out of the tree. When there are some, the
      // body must carry the tree and the arrays together; otherwise the plain tree is enough.
      // Readers of the body therefore meet either form.
      if (parsed->byte_arrays.empty()) {
        out.body = std::move(parsed->tree);
      } else {
        out.body = std::move(*parsed);
      }
      break;
    }
    case MediaKind::Other:
      return std::unexpected("content type " + std::string(content_type) + " is not implemented");
  }
  // Moved last, because content_type and the header values read above are views into these
  // headers.
  out.headers = std::move(request.headers);
  return out;
}

platform::SchemeResponse scheme_response(InvokeResponse&& answer) {
  // A command's error is sent with status 200 as well. Its content type is the same as that of a
  // JSON success, so only Host-Response separates the two.
  platform::SchemeResponse response{.status = 200, .headers = cors_headers(), .body = {}};
  if (auto* text = std::get_if<JsonText>(&answer)) {
    response.headers.add("Content-Type", "application/json");
    response.headers.add("Host-Response", "ok");
    response.body = to_bytes(text->text);
  } else if (auto* bytes = std::get_if<Bytes>(&answer)) {
    response.headers.add("Content-Type", "application/octet-stream");
    response.headers.add("Host-Response", "ok");
    response.body = std::move(*bytes);
  } else {
    response.headers.add("Content-Type", "application/json");
    response.headers.add("Host-Response", "error");
    // std::get throws unless the answer holds an ErrorValue, so any further kind of answer would
    // need its own branch above.
    response.body = to_bytes(json::write(std::get<ErrorValue>(answer).value));
  }
  return response;
}

// Carries plain text and no Host-Response header, unlike the answer of a command that ran.
platform::SchemeResponse scheme_failure(int status, std::string_view text) {
  platform::SchemeResponse response{.status = status, .headers = cors_headers(), .body = to_bytes(text)};
  response.headers.add("Content-Type", "text/plain");
  return response;
}

platform::SchemeResponse scheme_preflight() {
  platform::SchemeResponse response{.status = 200, .headers = cors_headers(), .body = {}};
  // A browser asks before it sends a cross-origin request with custom headers such as
  // Host-Invoke-Key, and does not send the call itself unless they are allowed.
  response.headers.add("Access-Control-Allow-Headers", "*");
  return response;
}

namespace {

// The call-message checks in their order, on the top-level members of the message (the
// payload only needs to be there).
std::expected<ChannelMessage, std::string> read_call_message(json::object& message) {
  auto field = [&](std::string_view name) -> const json::value* { return message.if_contains(name); };
  auto missing = [](std::string_view name) { return std::unexpected("missing field `" + std::string(name) + "`"); };
  auto wrong = [](std::string_view name, std::string_view expected) {
    return std::unexpected("invalid type for field `" + std::string(name) + "`, expected " + std::string(expected));
  };
  auto u32_field = [&](std::string_view name) -> std::expected<std::uint32_t, std::string> {
    const json::value* v = field(name);
    if (!v) return missing(name);
    // Boost.JSON's parser stores an integer as int64 when it fits and as uint64 only beyond that,
    // so a parsed id normally takes the next branch. There 4294967295 passes and 4294967296 does
    // not; 7.0 is a double and is refused too.
    if (v->is_uint64() && v->get_uint64() <= 0xFFFFFFFFu) return static_cast<std::uint32_t>(v->get_uint64());
    if (v->is_int64() && v->get_int64() >= 0 && v->get_int64() <= 0xFFFFFFFF) return static_cast<std::uint32_t>(v->get_int64());
    return wrong(name, "u32");
  };

  ChannelMessage out;
  const json::value* cmd = field("cmd");
  if (!cmd) return missing("cmd");
  if (!cmd->is_string()) return wrong("cmd", "a string");
  out.request.cmd = std::string(cmd->get_string());

  auto callback = u32_field("callback");
  if (!callback) return std::unexpected(callback.error());
  out.request.callback = *callback;
  auto error = u32_field("error");
  if (!error) return std::unexpected(error.error());
  out.request.error = *error;

  json::value* payload = message.if_contains("payload");
  if (!payload) return missing("payload");
  // Moving the payload leaves a null under its name in the message, which nothing below reads.
  // After a skim it was null already.
  out.request.body = std::move(*payload);

  // At each level a missing member and a null mean the same: no headers are added and
  // custom_protocol_blocked stays false.
  if (const json::value* options = field("options"); options && !options->is_null()) {
    if (!options->is_object()) return wrong("options", "an object or null");
    const json::object& o = options->get_object();
    if (const json::value* headers = o.if_contains("headers"); headers && !headers->is_null()) {
      if (!headers->is_object()) return wrong("options.headers", "an object of strings");
      for (const auto& [name, value] : headers->get_object()) {
        if (!value.is_string()) return wrong("options.headers", "an object of strings");
        out.request.headers.add(std::string(name), std::string(value.get_string()));
      }
    }
    if (const json::value* blocked = o.if_contains("customProtocolIpcBlocked"); blocked && !blocked->is_null()) {
      if (!blocked->is_bool()) return wrong("options.customProtocolIpcBlocked", "a boolean");
      out.custom_protocol_blocked = blocked->get_bool();
    }
  }

  // Read last, so any other faulty field is reported first. The key is only copied here; comparing
  // it is up to the caller.
  const json::value* key = field("__HOST_INVOKE_KEY__");
  if (!key) return missing("__HOST_INVOKE_KEY__");
  if (!key->is_string()) return wrong("__HOST_INVOKE_KEY__", "a string");
  out.request.invoke_key = std::string(key->get_string());
  return out;
}

std::string root_type_error(boost::json::kind root) {
  return "invalid type: " + std::string(root == boost::json::kind::array ? "sequence" : "value") +
         ", expected a call message object";
}

}  // namespace

namespace {

// The key a message seems to present: the text of the last "__HOST_INVOKE_KEY__" member,
// found without parsing. Only a page that knows the key can make this guess right, and for
// it the message is parsed once; everyone else's is judged first and built only if sound.
std::string_view presented_key_guess(std::string_view text) {
  constexpr std::string_view kName = "\"__HOST_INVOKE_KEY__\"";
  // The last occurrence is taken because a later duplicate member wins in the parser too. It may
  // still be text inside the payload, which is why the result is only a guess.
  auto at = text.rfind(kName);
  if (at == std::string_view::npos) return {};
  std::string_view rest = text.substr(at + kName.size());
  auto skip_space = [&] {
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t' || rest.front() == '\n' || rest.front() == '\r')) {
      rest.remove_prefix(1);
    }
  };
  skip_space();
  if (!rest.starts_with(':')) return {};
  rest.remove_prefix(1);
  skip_space();
  if (!rest.starts_with('"')) return {};
  rest.remove_prefix(1);
  // The text up to the next quote, with escapes left undecoded: for a member written as
  // "__HOST_INVOKE_KEY__" : "abc" this is abc. A key spelled with escapes does not match here and
  // takes the slower path.
  return rest.substr(0, rest.find('"'));
}

}  // namespace

std::expected<ChannelMessage, std::string> parse_channel_message(std::string_view text, const KeyCheck& key_matches) {
  // The guess only chooses the path; invoke_key is filled from the parsed member either way. With
  // any_key even an empty guess matches, so the message is parsed just once.
  if (key_matches(presented_key_guess(text))) {
    auto parsed = json::parse(text);
    if (!parsed) return std::unexpected(parsed.error());
    if (!parsed->is_object()) return std::unexpected(root_type_error(parsed->kind()));
    return read_call_message(parsed->get_object());
  }
  // Everything but the payload is read first, without building the payload: a message the
  // dispatcher will drop for its key costs no more than its text, whatever it holds.
  static constexpr std::string_view kBuilt[] = {"cmd", "callback", "error", "options", "__HOST_INVOKE_KEY__"};
  // A noted member is entered as null, so read_call_message finds the payload present although its
  // value was not built.
  static constexpr std::string_view kNoted[] = {"payload"};
  auto skimmed = json::skim(text, kBuilt, kNoted);
  if (!skimmed) return std::unexpected(skimmed.error());
  if (skimmed->root != boost::json::kind::object) return std::unexpected(root_type_error(skimmed->root));
  auto head = read_call_message(skimmed->members);
  // Returns a field error, or the message with its null payload when the key is wrong. Only a
  // right key that the guess missed goes on, for example when the payload follows the key and
  // contains the same name.
  if (!head || !key_matches(head->request.invoke_key)) return head;

  auto parsed = json::parse(text);
  if (!parsed) return std::unexpected(parsed.error());
  // The root needs no second check: the skim of this same text has already found an object there.
  return read_call_message(parsed->get_object());
}

}  // namespace valdrun::bridge
