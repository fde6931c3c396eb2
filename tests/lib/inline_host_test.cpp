// Hosts made one after another in one process, as the fuzz targets make them: the second
// knows nothing the first page made.
#include "support/inline_host.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "common/json.hpp"

namespace valdrun {
namespace {

using testing::InlineHost;

// Calls go in through call(), which gives back the outcome and the raw body, while the two script
// helpers read what the host evaluated in its webview. The test makes an id of each kind in one
// host, proves there that it works, and then tries it in the next host. The body stays unparsed
// text so that an id can be spliced straight into a later request.
struct Answer {
  bool ok;
  std::string body;
};

Answer call(InlineHost& host, std::string_view cmd, std::string_view body) {
  std::string path = "/";
  // Only the colon and the bar are encoded, so "plugin:image|size" becomes
  // "/plugin%3Aimage%7Csize".
  for (char c : cmd) path += c == ':' ? std::string("%3A") : c == '|' ? std::string("%7C") : std::string(1, c);
  platform::SchemeRequest request{.method = "POST", .path = path, .headers = {}, .body = to_bytes(body)};
  request.headers.add("Content-Type", "application/json");
  request.headers.add("Host-Invoke-Key", host.invoke_key());
  request.headers.add("Origin", "https://play.valdrun.com");
  request.headers.add("Host-Callback", "1");
  request.headers.add("Host-Error", "2");
  auto response = host.request(std::move(request));
  return {response.headers.get("Host-Response") == "ok", std::string(as_text(response.body))};
}

// The data id of the value the host parked for the page, from the script that makes the
// page fetch it.
std::string parked_data_id(InlineHost& host) {
  static const std::regex pattern(R"re("Host-Channel-Id": "(\d+)")re");
  for (const auto& script : host.webview().scripts()) {
    std::smatch match;
    // The first script that matches wins, and its captured digits are the id. An empty string
    // means that no script had one.
    if (std::regex_search(script, match, pattern)) return match[1];
  }
  return {};
}

std::size_t scripts_naming(InlineHost& host, std::string_view text) {
  std::size_t count = 0;
  // The comparison adds 0 or 1, so a script that names the text twice still counts once.
  for (const auto& script : host.webview().scripts()) count += script.find(text) != std::string::npos;
  return count;
}

TEST(InlineHost, ASecondHostKnowsNothingOfTheFirst) {
  std::string listener, image, menu, data, first_key;
  {
    // The inner block destroys this host before the second is made; the strings declared outside
    // it carry the ids across.
    InlineHost first;
    first_key = first.invoke_key();
    auto listened = call(first, "plugin:event|listen", R"({"event":"seen","target":{"kind":"Any"},"handler":7})");
    ASSERT_TRUE(listened.ok) << listened.body;
    listener = listened.body;
    auto made = call(first, "plugin:image|new", R"({"rgba":[1,2,3,4],"width":1,"height":1})");
    ASSERT_TRUE(made.ok) << made.body;
    image = made.body;
    auto item = call(first, "plugin:menu|new", R"({"kind":"MenuItem","options":{"text":"Go"},"handler":"__CHANNEL__:1"})");
    ASSERT_TRUE(item.ok) << item.body;
    // A new menu item answers with an array whose first element is the id, whereas the image
    // answer is used whole.
    menu = std::to_string(json::parse(item.body)->get_array().at(0).as_int64());
    // This call goes in as a webview message, not a scheme request, so its result has to be looked
    // for in the evaluated scripts once the host has settled.
    first.webview().message(first.with_key(R"({"cmd":"plugin:window|inner_size","callback":3,"error":4,"payload":{},)"
                                           R"("__HOST_INVOKE_KEY__":"$KEY"})"),
                            "https://play.valdrun.com/");
    first.settle();
    data = parked_data_id(first);
    // With an empty id the fetch at the end would fail for the wrong reason.
    ASSERT_FALSE(data.empty());

    // Each of them works in the host that made it.
    ASSERT_TRUE(call(first, "plugin:image|size", R"({"rid":)" + image + "}").ok);
    ASSERT_TRUE(call(first, "plugin:menu|text", R"({"rid":)" + menu + R"(,"kind":"MenuItem"})").ok);
    // Registering the listener may already have left scripts naming the event, so the check is for
    // growth, not for a fixed count.
    auto before = scripts_naming(first, "\"seen\"");
    call(first, "plugin:event|emit", R"({"event":"seen","payload":1})");
    ASSERT_GT(scripts_naming(first, "\"seen\""), before);
  }

  InlineHost second;
  EXPECT_NE(second.invoke_key(), first_key);
  EXPECT_FALSE(call(second, "plugin:image|size", R"({"rid":)" + image + "}").ok);
  EXPECT_FALSE(call(second, "plugin:menu|text", R"({"rid":)" + menu + R"(,"kind":"MenuItem"})").ok);
  call(second, "plugin:event|emit", R"({"event":"seen","payload":1})");
  // The event is emitted here without a listener, so no script may name it.
  EXPECT_EQ(scripts_naming(second, "\"seen\""), 0u);
  // This request is built by hand because call() has no way to add the channel id header. It
  // carries the second host's own key, so a stale key cannot be what makes it fail.
  platform::SchemeRequest fetch{.method = "POST", .path = "/plugin%3A__HOST_CHANNEL__%7Cfetch", .headers = {}, .body = {}};
  fetch.headers.add("Host-Invoke-Key", second.invoke_key());
  fetch.headers.add("Origin", "https://play.valdrun.com");
  fetch.headers.add("Host-Callback", "1");
  fetch.headers.add("Host-Error", "2");
  fetch.headers.add("Host-Channel-Id", data);
  EXPECT_EQ(second.request(std::move(fetch)).headers.get("Host-Response"), "error");
}

}  // namespace
}  // namespace valdrun
