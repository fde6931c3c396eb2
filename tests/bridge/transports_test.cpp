#include "bridge/transports.hpp"

#include <gtest/gtest.h>

namespace valdrun::bridge {
namespace {

// Builds a request that passes each check, for the tests to damage in one place. The path is
// percent-encoded, with %3A for the colon and %7C for the bar, and Host-Error holds the largest
// 32-bit unsigned number, so the upper end of the id range is covered too.
platform::SchemeRequest valid_request() {
  platform::SchemeRequest r{.method = "POST", .path = "/plugin%3Aevent%7Clisten", .headers = {}, .body = to_bytes("{\"a\":1}")};
  r.headers.add("Content-Type", "application/json");
  r.headers.add("Host-Invoke-Key", "KEY");
  r.headers.add("Origin", "https://play.valdrun.com");
  r.headers.add("Host-Callback", "12");
  r.headers.add("Host-Error", "4294967295");
  return r;
}

platform::SchemeRequest valid_request_with_body(std::string_view body) {
  auto r = valid_request();
  r.body = to_bytes(body);
  return r;
}

// A copy of the valid request with one header replaced (nullopt: removed).
platform::SchemeRequest with(std::string_view name, std::optional<std::string> value,
                             platform::SchemeRequest base = valid_request()) {
  platform::SchemeRequest out{.method = base.method, .path = base.path, .headers = {}, .body = base.body};
  for (const auto& [k, v] : base.headers.entries()) {
    // The comparison is exact, so the name must be spelled as the base request stores it. A
    // different case would keep the old header and add a second one.
    if (k != name) out.headers.add(k, v);
  }
  // The replacement goes in last, after the headers that were kept, so header order differs from
  // the base request.
  if (value) out.headers.add(std::string(name), *value);
  return out;
}

TEST(SchemeRequestParse, ReadsAValidRequest) {
  auto parsed = parse_scheme_request(valid_request());
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->cmd, "plugin:event|listen");
  EXPECT_EQ(parsed->callback, 12u);
  EXPECT_EQ(parsed->error, 4294967295u);
  EXPECT_EQ(parsed->invoke_key, "KEY");
  EXPECT_EQ(parsed->origin, "https://play.valdrun.com");
  // The body is a variant, and std::get throws if the parser chose raw bytes instead of JSON.
  EXPECT_EQ(json::write(std::get<json::value>(parsed->body)), "{\"a\":1}");

  // A host that starts like an IPv4 address is still a URL; what it means is the gate's business.
  EXPECT_TRUE(parse_scheme_request(with("Origin", "https://127.0.0.1.evil.com")));
  // Browsers encode a space in a path rather than refuse the URL.
  EXPECT_TRUE(parse_scheme_request(with("Origin", "https://play.valdrun.com/a b")));
}

TEST(SchemeRequestParse, FailuresInCheckingOrder) {
  // With both headers gone, the error shows which is looked for first: the expected text names the
  // invoke key, so the key is checked before the origin.
  auto no_key_no_origin = with("Origin", std::nullopt, with("Host-Invoke-Key", std::nullopt));
  struct Case {
    platform::SchemeRequest request;
    std::string expected;
  } cases[] = {
      {with("Content-Type", "nonsense"), "unknown content type"},
      {with("Content-Type", "nonsense", with("Host-Invoke-Key", std::nullopt)), "unknown content type"},
      {with("Host-Invoke-Key", std::nullopt), "missing Host-Invoke-Key header"},
      {std::move(no_key_no_origin), "missing Host-Invoke-Key header"},
      {with("Host-Invoke-Key", "k\x01y"), "Host invoke key header value must be a string"},
      {with("Origin", std::nullopt), "missing Origin header"},
      {with("Origin", "https://h\xc3\xa9.example"), "Origin header value must be a string"},
      {with("Origin", "not a url"), "Origin header is not a valid URL"},
      {with("Origin", "https://play.valdrun.com:65536"), "Origin header is not a valid URL"},
      {with("Host-Callback", std::nullopt), "missing Host-Callback header"},
      {with("Host-Callback", "1\x7f"), "Host callback header value must be a string"},
      {with("Host-Callback", "-1"), "Host callback header value must be a numeric string"},
      {with("Host-Callback", "4294967296"), "Host callback header value must be a numeric string"},
      {with("Host-Callback", "abc"), "Host callback header value must be a numeric string"},
      {with("Host-Callback", ""), "Host callback header value must be a numeric string"},
      {with("Host-Error", std::nullopt), "missing Host-Error header"},
      {with("Host-Error", "\x80"), "Host error header value must be a string"},
      {with("Host-Error", "1.5"), "Host error header value must be a numeric string"},
      {with("Content-Type", "application/json; charset=utf-8"),
       "content type application/json; charset=utf-8 is not implemented"},
      {with("Content-Type", "text/plain"), "content type text/plain is not implemented"},
  };
  // Where a request has two faults, the expected text fixes the order: a malformed content type
  // wins over a missing key. The id cases mark the 32-bit range, since 4294967296 is one more than
  // the largest accepted value. A header that is absent, one with unprintable bytes and one that
  // is not a number each have their own message.
  for (auto& c : cases) {
    auto parsed = parse_scheme_request(std::move(c.request));
    ASSERT_FALSE(parsed) << c.expected;
    EXPECT_EQ(parsed.error(), c.expected);
  }
  // Here the headers are fine and only the body is broken. The wording comes from the JSON parser,
  // so the test asks just for some message.
  auto bad_json = valid_request();
  bad_json.body = to_bytes("{nope");
  auto parsed = parse_scheme_request(std::move(bad_json));
  ASSERT_FALSE(parsed);
  EXPECT_FALSE(parsed.error().empty());
}

TEST(SchemeRequestParse, ContentTypesDecideTheBody) {
  // Absent, or not printable: raw bytes.
  for (std::optional<std::string> type : {std::optional<std::string>{}, std::optional<std::string>{"appl\x01"},
                                          std::optional<std::string>{"application/octet-stream"}}) {
    // An empty optional removes the header, so the first round has no content type at all. The
    // body "1,2,3" is not valid JSON, which means a parser that tried JSON here would fail.
    auto request = with("Content-Type", type);
    request.body = to_bytes("1,2,3");
    auto parsed = parse_scheme_request(std::move(request));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(as_text(std::get<Bytes>(parsed->body)), "1,2,3");
  }
  // JSON with an empty body is an empty object; null stays null.
  auto empty = valid_request();
  // Callers without arguments send no bytes, and the command still gets an object to look its
  // arguments up in.
  empty.body.clear();
  auto parsed = parse_scheme_request(std::move(empty));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(json::write(std::get<json::value>(parsed->body)), "{}");
  auto null_body = valid_request();
  // An explicit null must stay distinguishable from the empty body above, which becomes an object.
  null_body.body = to_bytes("null");
  parsed = parse_scheme_request(std::move(null_body));
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(std::get<json::value>(parsed->body).is_null());
}

TEST(SchemeRequestParse, DecodesThePathToTheCommand) {
  const std::pair<const char*, const char*> cases[] = {
      {"/greet", "greet"},
      {"/plugin%3A__HOST_CHANNEL__%7Cfetch", "plugin:__HOST_CHANNEL__|fetch"},
      {"/caf%C3%A9", "caf\xc3\xa9"},
      {"/bad%FFbyte", "bad\xEF\xBF\xBD" "byte"},
      {"/trailing%", "trailing%"},
      {"/x%zz", "x%zz"},
  };
  // The leading slash is dropped and the rest is decoded once. A byte that is not UTF-8, such as
  // %FF, becomes the replacement character U+FFFD, and an incomplete or non-hex escape stays as
  // written instead of failing the request. The split literal in the %FF case keeps the b of
  // "byte" out of the hex escape before it.
  for (auto [path, expected] : cases) {
    auto request = valid_request();
    request.path = path;
    auto parsed = parse_scheme_request(std::move(request));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->cmd, expected);
  }
}

TEST(SchemeResponse, CarriesTheAnswerAndCorsHeaders) {
  // JSON text is already serialized and goes out as the body. The header is then looked up in
  // lower case to show that names are compared without regard to case.
  auto ok = scheme_response(JsonText{"\"hi\""});
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.headers.get("content-type"), "application/json");
  EXPECT_EQ(ok.headers.get("Host-Response"), "ok");
  EXPECT_EQ(ok.headers.get("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(ok.headers.get("Access-Control-Expose-Headers"), "Host-Response");

  auto bytes = scheme_response(Bytes{1, 2, 3});
  EXPECT_EQ(bytes.headers.get("Content-Type"), "application/octet-stream");
  EXPECT_EQ(bytes.body, (Bytes{1, 2, 3}));

  // An error returned by a command is still status 200; the Host-Response header is what tells the
  // page that the call failed.
  auto error = scheme_response(ErrorValue{json::value("nope")});
  EXPECT_EQ(error.status, 200);
  EXPECT_EQ(error.headers.get("Host-Response"), "error");
  EXPECT_EQ(as_text(error.body), "\"nope\"");

  // A request that could not be read is answered as plain text without Host-Response, which sets
  // it apart from a command's own error. The CORS origin header is still needed, or the browser
  // would hide the answer from the page.
  auto failure = scheme_failure(500, "missing Origin header");
  EXPECT_EQ(failure.headers.get("Content-Type"), "text/plain");
  EXPECT_FALSE(failure.headers.get("Host-Response"));
  EXPECT_EQ(failure.headers.get("Access-Control-Allow-Origin"), "*");

  // A preflight answer carries only permission headers, so it has neither a body nor a content
  // type.
  auto preflight = scheme_preflight();
  EXPECT_EQ(preflight.status, 200);
  EXPECT_FALSE(preflight.headers.get("Content-Type"));
  EXPECT_EQ(preflight.headers.get("Access-Control-Allow-Headers"), "*");
  EXPECT_TRUE(preflight.body.empty());
}

TEST(ChannelMessageParse, ReadsOrRefusesAMessage) {
  // The payload is null here and is accepted, while a message with no payload member is refused
  // further down.
  auto ok = parse_channel_message(
      R"({"cmd":"greet","callback":1,"error":2,"payload":null,"options":{"headers":{"A":"b"},"customProtocolIpcBlocked":true},"__HOST_INVOKE_KEY__":"K"})");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->request.cmd, "greet");
  EXPECT_TRUE(std::get<json::value>(ok->request.body).is_null());
  EXPECT_EQ(ok->request.headers.get("a"), "b");
  EXPECT_TRUE(ok->custom_protocol_blocked);
  EXPECT_EQ(ok->request.invoke_key, "K");

  // Without options the message is still complete, and the blocked flag falls back to false.
  auto minimal = parse_channel_message(R"({"cmd":"x","callback":0,"error":0,"payload":{},"__HOST_INVOKE_KEY__":"K"})");
  ASSERT_TRUE(minimal);
  EXPECT_FALSE(minimal->custom_protocol_blocked);

  // Each of the later texts has one fault: a numeric command, a negative callback id, no payload,
  // no invoke key, or a header whose value is not a string.
  for (const char* bad : {"", "{}", "[]", "not json", R"({"cmd":1,"callback":0,"error":0,"payload":{},"__HOST_INVOKE_KEY__":"K"})",
                          R"({"cmd":"x","callback":-1,"error":0,"payload":{},"__HOST_INVOKE_KEY__":"K"})",
                          R"({"cmd":"x","callback":0,"error":0,"__HOST_INVOKE_KEY__":"K"})",
                          R"({"cmd":"x","callback":0,"error":0,"payload":{}})",
                          R"({"cmd":"x","callback":0,"error":0,"payload":{},"options":{"headers":{"a":1}},"__HOST_INVOKE_KEY__":"K"})"}) {
    auto parsed = parse_channel_message(bad);
    EXPECT_FALSE(parsed) << bad;
    if (!parsed) {
      EXPECT_FALSE(parsed.error().empty());
    }
  }
  // An empty object lacks every field, so this also fixes which one is reported first.
  EXPECT_EQ(parse_channel_message("{}").error(), "missing field `cmd`");
}

// A message whose key fails is judged as one whose key passes, up to the key itself, and is
// then dropped with its payload never built. Duplicated members count as the full parse
// counts them.
TEST(ChannelMessageParse, AWrongKeyIsJudgedAlikeAndItsPayloadNeverBuilt) {
  auto no_key = [](std::string_view) { return false; };
  for (const char* text :
       {"", "{}", "[1]", "7", "\"s\"", "not json", "{\"cmd\":\"x\"} extra", R"({"cmd":1,"callback":0,"error":0,"payload":{},"__HOST_INVOKE_KEY__":"K"})",
        R"({"cmd":"x","callback":4294967296,"error":0,"payload":{},"__HOST_INVOKE_KEY__":"K"})",
        R"({"cmd":"x","callback":0,"error":0,"__HOST_INVOKE_KEY__":"K"})",
        R"({"cmd":"x","callback":0,"error":0,"payload":[1,{"a":[2]}],"options":{"headers":{"a":1}},"__HOST_INVOKE_KEY__":"K"})",
        R"({"cmd":"x","callback":0,"error":0,"payload":1,"options":{"customProtocolIpcBlocked":1},"__HOST_INVOKE_KEY__":"K"})",
        R"({"cmd":"x","callback":0,"error":0,"payload":[[0,0,0]],"options":7,"__HOST_INVOKE_KEY__":"K"})",
        R"({"cmd":"x","callback":0,"error":0,"payload":{},"__HOST_INVOKE_KEY__":1})",
        R"({"cmd":"x","cmd":2,"callback":0,"error":0,"payload":{},"__HOST_INVOKE_KEY__":"K"})",
        R"({"cmd":"x","callback":0,"error":0,"payload":[[[[[[1.5e400,"\u0000"]]]]]],"options":{"headers":{"A":"b"},"customProtocolIpcBlocked":true},"__HOST_INVOKE_KEY__":"K"})",
        R"({"cmd":"y","callback":0,"error":0,"payload":[0,1],"payload":{"p":1},"__HOST_INVOKE_KEY__":"J","__HOST_INVOKE_KEY__":"K"})",
        R"({"cmd":"x","callback":0,"error":0,"payload":[[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0)"}) {
    auto kept = parse_channel_message(text);
    auto dropped = parse_channel_message(text, no_key);
    ASSERT_EQ(kept.has_value(), dropped.has_value()) << text;
    if (!kept) {
      EXPECT_EQ(kept.error(), dropped.error()) << text;
      continue;
    }
    EXPECT_EQ(kept->request.cmd, dropped->request.cmd);
    EXPECT_EQ(kept->request.callback, dropped->request.callback);
    EXPECT_EQ(kept->request.invoke_key, dropped->request.invoke_key);
    EXPECT_EQ(kept->request.headers.entries(), dropped->request.headers.entries());
    EXPECT_EQ(kept->custom_protocol_blocked, dropped->custom_protocol_blocked);
    EXPECT_TRUE(std::get<json::value>(dropped->request.body).is_null()) << text;
  }
  // The last of two members of one name is the one read.
  auto twice = parse_channel_message(
      R"({"cmd":"y","callback":0,"error":0,"payload":[0,1],"payload":{"p":1},"__HOST_INVOKE_KEY__":"J","__HOST_INVOKE_KEY__":"K"})");
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->request.invoke_key, "K");
  EXPECT_TRUE(std::get<json::value>(twice->request.body).is_object());

  // A right key that the text spells with an escape is still a right key.
  auto escaped = parse_channel_message(R"({"cmd":"x","callback":0,"error":0,"payload":[5],"__HOST_INVOKE_KEY__":"\u004B"})",
                                       [](std::string_view presented) { return presented == "K"; });
  ASSERT_TRUE(escaped);
  EXPECT_EQ(json::write(std::get<json::value>(escaped->request.body)), "[5]");
}

TEST(SchemeRequestParse, AWrongKeyChecksTheJsonBodyButBuildsNothing) {
  auto no_key = [](std::string_view) { return false; };
  auto kept = parse_scheme_request(valid_request_with_body("{\"a\":[1,2"));
  auto dropped = parse_scheme_request(valid_request_with_body("{\"a\":[1,2"), no_key);
  ASSERT_FALSE(kept);
  ASSERT_FALSE(dropped);
  EXPECT_EQ(kept.error(), dropped.error());

  auto quiet = parse_scheme_request(valid_request_with_body("[[0,0,0],{\"b\":[0]}]"), no_key);
  ASSERT_TRUE(quiet) << quiet.error();
  EXPECT_TRUE(std::get<json::value>(quiet->body).is_null());
  EXPECT_EQ(quiet->invoke_key, "KEY");
}

}  // namespace
}  // namespace valdrun::bridge
