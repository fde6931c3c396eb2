// The bridge end to end over a fake host: both transports, dispatch, and channels.
#include "bridge/bridge.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bridge/origin.hpp"
#include "bridge/page_scripts.hpp"
#include "lib/app_commands.hpp"
#include "support/fake_host.hpp"

namespace valdrun::bridge {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Fixed bytes give the bridge the same key on each run.
constexpr std::array<std::uint8_t, 16> kKeyBytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// The application's own commands plus two that answer with an object and with bytes, so
// the result routes can be seen without any family.
bool test_commands(Call& call) {
  // The comma expression sends the answer first and then returns true, meaning the command was
  // handled. Other names go on to the application's handler, whose verdict is passed through.
  if (call.command == "object") return call.responder.ok(json::parse(R"({"a":[1,2]})").value()), true;
  if (call.command == "bytes") return call.responder.ok_bytes(Bytes{0, 1, 255}), true;
  if (call.command == "text") return call.responder.ok(json::value("plain")), true;
  return app_command_handler(call);
}

// Joins a real bridge to a fake host. A scheme request hands its response back to the test, while
// answers to messages pile up in the host as scripts until `host.take()` collects them. Member
// order matters: the bridge refers to the host, and the key text is read from the bridge, so each
// must be built after the one it needs.
class BridgeTest : public ::testing::Test {
 protected:
  testing::FakeHost host;
  Bridge bridge{host, InvokeKey::from_bytes(kKeyBytes), test_commands};
  std::string key{bridge.key().text()};

  // Registers the family behind the channel fetch command, which the parked-value tests call.
  BridgeTest() { bridge.dispatcher().add_family(bridge.channel_family()); }

  // Posts a command with the current `key`, so a test may change that member first. An empty
  // content type leaves the header off, and the body then counts as bytes, as the last row of the
  // greet table expects.
  platform::SchemeResponse post(std::string path, std::string body = "{}", std::string content_type = "application/json",
                                std::string origin = "https://play.valdrun.com") {
    platform::SchemeRequest r{.method = "POST", .path = std::move(path), .headers = {}, .body = to_bytes(body)};
    if (!content_type.empty()) r.headers.add("Content-Type", content_type);
    r.headers.add("Host-Invoke-Key", key);
    r.headers.add("Origin", origin);
    r.headers.add("Host-Callback", "1");
    r.headers.add("Host-Error", "2");
    return send(std::move(r));
  }

  // The responder has to run before the handler returns, because its result is read straight
  // afterwards. Status 0 marks a request that got no answer, which the wrong-key test looks for.
  platform::SchemeResponse send(platform::SchemeRequest request) {
    std::optional<platform::SchemeResponse> out;
    bridge.scheme_handler("main")(std::move(request), [&](platform::SchemeResponse r) { out = std::move(r); });
    if (!out) return {.status = 0, .headers = {}, .body = {}};  // no answer at all
    return std::move(*out);
  }

  // Collects a parked value the way the page does, with the id in a header. The path is the
  // percent-encoded form of `plugin:__HOST_CHANNEL__|fetch`, and an empty id omits the header
  // altogether.
  platform::SchemeResponse fetch_parked(std::string id, std::string origin = "https://play.valdrun.com") {
    platform::SchemeRequest r{.method = "POST", .path = "/plugin%3A__HOST_CHANNEL__%7Cfetch", .headers = {}, .body = to_bytes("null")};
    r.headers.add("Content-Type", "application/json");
    r.headers.add("Host-Invoke-Key", key);
    r.headers.add("Origin", origin);
    r.headers.add("Host-Callback", "1");
    r.headers.add("Host-Error", "2");
    if (!id.empty()) r.headers.add("Host-Channel-Id", id);
    return send(std::move(r));
  }

  // The source is a full page URL with its path, whereas the scheme helpers normally send a bare
  // origin.
  void message(std::string text, std::string source = "https://play.valdrun.com/yun.html") {
    bridge.message_handler("main")(std::move(text), std::move(source));
  }
  // Success is callback 11 and failure is 22, so the id in a script tells the outcome. The payload
  // is pasted in as it stands and must be JSON text, or deliberately broken; an empty `the_key`
  // means the fixture's current key.
  std::string call_message(std::string cmd, std::string payload, bool blocked = false, std::string the_key = "") {
    return R"({"cmd":")" + cmd + R"(","callback":11,"error":22,"payload":)" + payload +
           R"(,"options":{"customProtocolIpcBlocked":)" + (blocked ? "true" : "false") +
           R"(},"__HOST_INVOKE_KEY__":")" + (the_key.empty() ? key : the_key) + "\"}";
  }
};

// Neither request carries a key or an origin, and both must still be answered.
TEST_F(BridgeTest, AnswersPreflightAndRefusesOtherMethods) {
  auto preflight = send({.method = "OPTIONS", .path = "/greet", .headers = {}, .body = {}});
  EXPECT_EQ(preflight.status, 200);
  EXPECT_EQ(preflight.headers.get("Access-Control-Allow-Headers"), "*");
  auto get = send({.method = "GET", .path = "/greet", .headers = {}, .body = {}});
  EXPECT_EQ(get.status, 405);
  EXPECT_EQ(as_text(get.body), "only POST and OPTIONS are allowed");
}

TEST_F(BridgeTest, GreetsOverTheCustomScheme) {
  auto response = post("/greet", R"({"name":"Ada"})");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.headers.get("Host-Response"), "ok");
  // The result is JSON, so the body holds the quotes around the string as well.
  EXPECT_EQ(as_text(response.body), "\"Hello, Ada! You've been greeted from C++!\"");
}

TEST_F(BridgeTest, GreetTable) {
  struct Case {
    std::string body;
    std::string content_type;
    std::string response;
    std::string expected;
  } cases[] = {
      {R"({"name":"Ada"})", "application/json", "ok", "Hello, Ada! You've been greeted from C++!"},
      {R"({"name":""})", "application/json", "ok", "Hello, ! You've been greeted from C++!"},
      {R"({"name":"q\"b\\s \u00e9\u6f22 \ud83c\udfae"})", "application/json", "ok",
       "Hello, q\"b\\s \xc3\xa9\xe6\xbc\xa2 \xf0\x9f\x8e\xae! You've been greeted from C++!"},
      {R"({"name":"Ada","extra":[1,{}]})", "application/json", "ok", "Hello, Ada! You've been greeted from C++!"},
      {"{}", "application/json", "error", "invalid args `name` for command `greet`: command greet missing required key name"},
      {"", "application/json", "error", "invalid args `name` for command `greet`: command greet missing required key name"},
      {"[\"Ada\"]", "application/json", "error", "invalid args `name` for command `greet`: command greet missing required key name"},
      {"5", "application/json", "error", "invalid args `name` for command `greet`: command greet missing required key name"},
      {"\"Ada\"", "application/json", "error", "invalid args `name` for command `greet`: command greet missing required key name"},
      {"null", "application/json", "error", "invalid args `name` for command `greet`: command greet missing required key name"},
      {R"({"Name":"Ada"})", "application/json", "error", "invalid args `name` for command `greet`: command greet missing required key name"},
      {R"({"name":5})", "application/json", "error",
       "invalid args `name` for command `greet`: invalid type: integer `5`, expected a borrowed string"},
      {R"({"name":null})", "application/json", "error",
       "invalid args `name` for command `greet`: invalid type: null, expected a borrowed string"},
      {R"({"name":"Ada"})", "", "error",
       "invalid args `name` for command `greet`: command greet expected a value for key name but the IPC call used a bytes payload"},
  };
  for (const auto& c : cases) {
    auto response = post("/greet", c.body, c.content_type);
    EXPECT_EQ(response.headers.get("Host-Response"), c.response) << c.body;
    // Errors are JSON strings just like results, so both kinds of row can be decoded the same way.
    auto value = json::parse(as_text(response.body));
    ASSERT_TRUE(value && value->is_string()) << as_text(response.body);
    EXPECT_EQ(std::string_view(value->get_string()), c.expected) << c.body;
  }
}

TEST_F(BridgeTest, UnknownNamesAreNotFound) {
  // Near misses of `greet`, by case, by an extra letter and by a missing one: names must match
  // exactly.
  for (std::string name : {"Greet", "greet2", "greett", "gree"}) {
    auto response = post("/" + name);
    EXPECT_EQ(as_text(response.body), "\"Command " + name + " not found\"");
  }
}

TEST_F(BridgeTest, ParseFailuresAre500PlainText) {
  // An origin that does not parse stops the request before any command runs, so the reply is plain
  // text and not a JSON string.
  auto response = post("/greet", "{}", "application/json", "not a url");
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.headers.get("Content-Type"), "text/plain");
  EXPECT_EQ(as_text(response.body), "Origin header is not a valid URL");
}

TEST_F(BridgeTest, HostileInputIsAnsweredNotFatal) {
  // 100000 open brackets go far past the limit of 128 levels, so parsing must stop with an error
  // and not exhaust the stack.
  auto deep = post("/greet", std::string(100000, '['));
  EXPECT_EQ(deep.status, 500);
  EXPECT_EQ(as_text(deep.body), "invalid JSON: nested more than 128 levels deep");
  auto bad_utf8 = post("/greet", "{\"name\":\"\xff\"}");
  EXPECT_EQ(bad_utf8.status, 500);
  auto huge = post("/greet", "{\"name\":\"" + std::string(8 << 20, 'x') + "\"}");
  EXPECT_EQ(huge.status, 200);
  // The name is 8388608 characters. `Hello, ` adds 7, the rest of the greeting 31 and the two
  // quotes 2, which makes 40.
  EXPECT_EQ(huge.body.size(), (8u << 20) + 40);  // the greeting around the name, quoted
  auto unknown = post("/plugin%3Anope%7Cx%FF", "[1,2]", "application/octet-stream", "https://elsewhere.example");
  // %3A and %7C decode to the colon and the bar. The lone byte FF is not valid UTF-8 and comes
  // back as the replacement character, EF BF BD.
  EXPECT_EQ(as_text(unknown.body), "\"Command plugin:nope|x\xEF\xBF\xBD not allowed by ACL\"");
  message(std::string(100000, '['));
  message("{\"cmd\":\"greet\",\"callback\":1,\"error\":2,\"payload\":\"\xff\"}");
  auto scripts = host.take();
  // One script for each of the two malformed messages.
  ASSERT_EQ(scripts.size(), 2u);
  EXPECT_EQ(scripts[0], console_error_script("invalid JSON: nested more than 128 levels deep"));
}

TEST_F(BridgeTest, AGoneWebViewCannotBeServed) {
  // With the web view gone, a scheme request can still be refused through its responder, but a
  // message has nowhere to run a script, so it leaves no trace in the host.
  host.remove_webview();
  auto response = post("/greet", R"({"name":"Ada"})");
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(as_text(response.body), "failed to acquire webview reference");
  message(call_message("greet", R"({"name":"Ada"})"));
  EXPECT_TRUE(host.take().empty());
}

TEST_F(BridgeTest, AWrongKeyGetsNoAnswerAndOneLineWithoutTheKey) {
  // Replaces the key that `post` sends; the bridge keeps its own, which the last check searches
  // for in the log.
  key = "0000000000000000000X";
  ::testing::internal::CaptureStderr();
  auto response = post("/greet", R"({"name":"Ada"})");
  message(call_message("greet", R"({"name":"Ada"})", false, key));
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(response.status, 0) << "answered";
  EXPECT_TRUE(host.take().empty());
  // One call over each transport, so two lines in all.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2);
  EXPECT_THAT(err, Not(HasSubstr(std::string(bridge.key().text()))));
}

TEST_F(BridgeTest, GatedNamesAreRefusedWithTheFullName) {
  // The names cover a plugin command, a plugin without a command, one with a second bar, and all
  // are sent from a foreign origin. The refusal must repeat each name whole, not just the part
  // before or after a bar.
  for (std::string name : {"plugin:window|set_title", "plugin:event", "plugin:event|listen|x", "plugin:shell"}) {
    auto response = post("/" + name, "{}", "application/json", "https://elsewhere.example");
    EXPECT_EQ(as_text(response.body), json::quote("Command " + name + " not allowed by ACL"));
  }
}

// The page URL of either transport is classified by its origin alone: a raw space in the
// path (a browser would send it encoded) changes nothing.
TEST_F(BridgeTest, BothTransportsClassifyThePageByItsOrigin) {
  const std::string name = "plugin:window|title";
  const std::string refused = json::quote("Command " + name + " not allowed by ACL");
  const std::pair<std::string, bool> pages[] = {
      {"https://play.valdrun.com/a b", false},
      {"https://play.valdrun.com/a%20b", false},
      {"https://play.valdrun.com/x?q=a b#c d", false},
      {"https://elsewhere.example/a b", true},
  };
  for (const auto& [page, remote] : pages) {
    auto response = post("/" + name, "{}", "application/json", page);
    EXPECT_EQ(as_text(response.body) == refused, remote) << page << ": " << as_text(response.body);
    message(call_message(name, "{}"), page);
    auto scripts = host.take();
    ASSERT_EQ(scripts.size(), 1u) << page;
    EXPECT_EQ(scripts[0] == for_documents_of(document_origin(page), callback_script(22, refused)), remote)
        << page << ": " << scripts[0];
    std::string origin = remote ? "https://elsewhere.example" : "https://play.valdrun.com";
    EXPECT_TRUE(scripts[0].starts_with("if (window.location.origin === \"" + origin + "\") { ")) << scripts[0];
  }
}

// What the host evaluates for the start page's document: run only in a document of its origin.
std::string for_start_page(std::string script) { return for_documents_of("https://play.valdrun.com", std::move(script)); }

TEST_F(BridgeTest, MessageChannelAnswersByCallbackScript) {
  message(call_message("greet", R"({"name":"Ada"})"));
  message(call_message("greet", "{}"));
  message(call_message("text", "{}"));
  auto scripts = host.take();
  ASSERT_EQ(scripts.size(), 3u);
  EXPECT_EQ(scripts[0], for_start_page(callback_script(11, "\"Hello, Ada! You've been greeted from C++!\"")));
  EXPECT_EQ(scripts[1], for_start_page(callback_script(22, "\"invalid args `name` for command `greet`: command greet missing required key name\"")));
  EXPECT_EQ(scripts[2], for_start_page(callback_script(11, "\"plain\"")));
}

TEST_F(BridgeTest, BadMessagesOnlyReachTheConsole) {
  message("{}");
  message("not json");
  // Complete except for the invoke key. A missing key is a malformed message and is reported to
  // the console, unlike a wrong key, which produces no script.
  message(R"({"cmd":"greet","callback":1,"error":2,"payload":{}})");
  auto scripts = host.take();
  ASSERT_EQ(scripts.size(), 3u);
  EXPECT_EQ(scripts[0], console_error_script("missing field `cmd`"));
  for (const auto& s : scripts) EXPECT_TRUE(s.starts_with("console.error(\"")) << s;
}

TEST_F(BridgeTest, ObjectAndByteResultsTravelThroughOneShotChannels) {
  message(call_message("object", "{}"));
  message(call_message("bytes", "{}"));
  auto scripts = host.take();
  ASSERT_EQ(scripts.size(), 2u);
  EXPECT_EQ(scripts[0], for_start_page(result_delivery_script(0, 11)));
  EXPECT_EQ(scripts[1], for_start_page(result_delivery_script(1, 11)));

  // The page's fetch over the custom scheme returns each value once, as it was sent.
  auto fetch = [&](std::string id) { return fetch_parked(id); };
  auto object = fetch("0");
  EXPECT_EQ(object.headers.get("Content-Type"), "application/json");
  EXPECT_EQ(as_text(object.body), R"({"a":[1,2]})");
  auto bytes = fetch("1");
  EXPECT_EQ(bytes.headers.get("Content-Type"), "application/octet-stream");
  EXPECT_EQ(bytes.body, (Bytes{0, 1, 255}));

  EXPECT_EQ(as_text(fetch("0").body), "\"data not found\"");
  EXPECT_EQ(as_text(fetch("").body), "\"missing channel id header\"");
  EXPECT_EQ(as_text(fetch("abc").body), "\"missing channel id header\"");
  EXPECT_EQ(as_text(fetch("-1").body), "\"missing channel id header\"");
  EXPECT_EQ(as_text(fetch("99").body), "\"data not found\"");
}

TEST_F(BridgeTest, ParkedValuesAreServedOnlyToTheirOwnPage) {
  message(call_message("object", "{}"));                                  // start page: Local
  // A string is not parked and uses up no id, so the object from the next message gets id 1.
  message(call_message("text", "{}"), "https://anywhere.example/frame.html");  // not an object: no channel
  message(call_message("object", "{}"), "https://anywhere.example/frame.html");  // Remote
  ASSERT_EQ(host.take().size(), 3u);

  EXPECT_EQ(as_text(fetch_parked("0", "https://anywhere.example").body), "\"data not found\"")
      << "a foreign frame cannot read the start page's result";
  EXPECT_EQ(as_text(fetch_parked("0").body), R"({"a":[1,2]})") << "the refused fetch left it parked";
  EXPECT_EQ(as_text(fetch_parked("1", "https://anywhere.example").body), R"({"a":[1,2]})");

  ChannelQueue& queue = bridge.channels();
  using enum config::CallOrigin::Kind;
  // Two values that differ only in the kind of page they belong to. A reader must have the same
  // web view label; a Local value goes to Local readers only, a Remote one to either kind.
  std::uint32_t local = queue.park(JsonText{"1"}, {"main", Local});
  std::uint32_t remote = queue.park(JsonText{"2"}, {"main", Remote});
  // A refused take leaves the value in place, which lets several readers try the same id. The
  // successful takes must come last, since they remove it.
  EXPECT_FALSE(queue.take(local, {"other", Local})) << "another web view";
  EXPECT_FALSE(queue.take(remote, {"other", Remote})) << "another web view";
  EXPECT_FALSE(queue.take(local, {"main", Remote}));
  EXPECT_TRUE(queue.take(remote, {"main", Local})) << "the application's own page may read a Remote value";
  EXPECT_TRUE(queue.take(local, {"main", Local}));
}

TEST_F(BridgeTest, BlockedCustomSchemeAnswersInTheScript) {
  message(call_message("object", "{}", true));
  message(call_message("bytes", "{}", true));
  auto scripts = host.take();
  ASSERT_EQ(scripts.size(), 2u);
  EXPECT_EQ(scripts[0], for_start_page(callback_script(11, R"({"a":[1,2]})")));
  EXPECT_EQ(scripts[1], for_start_page(callback_script(11, "[0,1,255]")));
}

TEST_F(BridgeTest, FetchOverTheMessageChannelIsAnsweredInTheScript) {
  bridge.channels().park(JsonText{"[1]"}, {"main", config::CallOrigin::Kind::Local});
  bridge.channels().park(Bytes{7}, {"main", config::CallOrigin::Kind::Local});
  std::string options_with = R"(,"options":{"headers":{"Host-Channel-Id":")";
  auto fetch_message = [&](std::string id) {
    return R"({"cmd":"plugin:__HOST_CHANNEL__|fetch","callback":11,"error":22,"payload":null)" + options_with + id +
           R"("}},"__HOST_INVOKE_KEY__":")" + key + "\"}";
  };
  message(fetch_message("0"));
  message(fetch_message("1"));
  auto scripts = host.take();
  ASSERT_EQ(scripts.size(), 2u);
  EXPECT_EQ(scripts[0], for_start_page(callback_script(11, "[1]")));
  EXPECT_EQ(scripts[1], for_start_page(callback_script(11, "[7]")));
}

TEST_F(BridgeTest, PageChannelsNumberTheirMessages) {
  PageChannel channel(ChannelRef{42}, {"main", config::CallOrigin::Kind::Local, "https://play.valdrun.com"});
  ASSERT_TRUE(channel.send(host, bridge.channels(), JsonText{"\"a\""}));
  ASSERT_TRUE(channel.send(host, bridge.channels(), Bytes{1}));
  auto scripts = host.take();
  ASSERT_EQ(scripts.size(), 2u);
  EXPECT_EQ(scripts[0], for_start_page(channel_delivery_script(0, 42, 0)));
  EXPECT_EQ(scripts[1], for_start_page(channel_delivery_script(1, 42, 1)));
  host.remove_webview();
  EXPECT_FALSE(channel.send(host, bridge.channels(), JsonText{"1"}));
  EXPECT_TRUE(bridge.channels().take(2, {"main", config::CallOrigin::Kind::Local})) << "the value stays parked";
}

}  // namespace
}  // namespace valdrun::bridge
