#include "bridge/page_scripts.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace valdrun::bridge {
namespace embedded {
extern const std::string_view transport;
}
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(CallbackScript, WritesSmallValuesAsTheirJson) {
  auto script = callback_script(7, R"({"a":"it's"})");
  EXPECT_THAT(script, HasSubstr(R"(window["_7"])"));
  EXPECT_THAT(script, HasSubstr(R"(callback({"a":"it's"}))"));
  EXPECT_THAT(script, HasSubstr("No callback is registered under id \" + 7 + \""));
}

TEST(CallbackScript, PassesLargeObjectsAndArraysThroughJsonParse) {
  // This text is 10253 bytes long, just over the 10240 limit, and ends in an element holding a
  // single quote and two backslashes.
  std::string big = "[\"" + std::string(10240, 'x') + "\",\"a'b\\\\c\"]";
  auto script = callback_script(1, big);
  // Inside the single-quoted literal the quote gains a backslash and two backslashes become four,
  // while double quotes stay as they are.
  std::string escaped = "[\"" + std::string(10240, 'x') + "\",\"a\\'b\\\\\\\\c\"]";
  EXPECT_THAT(script, HasSubstr("callback(JSON.parse('" + escaped + "'))"));

  // At the threshold, and for large strings, the JSON text is written as it is.
  std::string at_threshold = "[" + std::string(10238, '1') + "]";
  // The text is 1 + 10238 + 1 = 10240 bytes, so only a longer one takes the JSON.parse form.
  EXPECT_THAT(callback_script(1, at_threshold), HasSubstr("callback(" + at_threshold + ")"));
  std::string big_string = "\"" + std::string(20000, 'y') + "\"";
  EXPECT_THAT(callback_script(1, big_string), HasSubstr("callback(" + big_string + ")"));
}

TEST(CallbackScript, WrittenForAnOriginInOnePassIsTheWrappedScript) {
  std::string big_object = "{\"a\":\"" + std::string(20000, 'x') + "'\"}";
  std::string big_string = "\"" + std::string(20000, 'y') + "\"";
  for (std::string_view value : {std::string_view("\"plain\""), std::string_view("[1]"), std::string_view(big_object),
                                 std::string_view(big_string)}) {
    for (std::string_view origin : {"https://play.valdrun.com", "null", ""}) {
      EXPECT_EQ(callback_script_for_documents_of(origin, 11, value),
                for_documents_of(origin, callback_script(11, value)));
    }
  }
}

TEST(DeliveryScripts, FetchTheParkedValue) {
  EXPECT_EQ(channel_delivery_script(3, 42, 5),
            "window.__HOST_INTERNALS__.invoke(\"plugin:__HOST_CHANNEL__|fetch\", null, { headers: { "
            "\"Host-Channel-Id\": \"3\" } }).then((response) => window[\"_42\"]({ message: response, id: 5 }))"
            ".catch(console.error);");
  EXPECT_THAT(result_delivery_script(0, 9), HasSubstr("then((response) => window[\"_9\"](response))"));
  EXPECT_EQ(console_error_script("bad \"x\""), "console.error(\"bad \\\"x\\\"\");");
}

TEST(DocumentScripts, ComeInOrderWithTheirValuesWrittenIn) {
  auto scripts = bridge_scripts({.invoke_key = "k\"ey", .os_name = "linux", .window_label = "main",
                                 .webview_label = "main", .freeze_prototype = false});
  ASSERT_EQ(scripts.size(), 4u);
  EXPECT_THAT(scripts[0], HasSubstr("isHost"));
  EXPECT_THAT(scripts[1], HasSubstr("\"k\\\"ey\""));
  EXPECT_THAT(scripts[1], HasSubstr("\"plugin:__HOST_CHANNEL__|fetch\""));
  EXPECT_THAT(scripts[2], HasSubstr("metadata"));
  EXPECT_THAT(scripts[3], HasSubstr("brownfield"));
  for (const auto& s : scripts) EXPECT_THAT(s, ::testing::Not(HasSubstr("__TEMPLATE_")));
  auto frozen = bridge_scripts({.invoke_key = "k", .os_name = "linux", .window_label = "main",
                                .webview_label = "main", .freeze_prototype = true});
  // Only the flag matters here: freezing must add code to the last script.
  EXPECT_GT(frozen[3].size(), scripts[3].size());
}

TEST(DocumentScripts, WriteEachKeyAsAFillOfTheWholeTransportWould) {
  // The scripts come from a template shared by every host of the process: each key is
  // written where a fill of the whole source writes it, and no key stays behind for the next.
  struct Case {
    std::string_view key;
    std::string_view os_name;
  };
  for (auto [key, os_name] : {Case{"k\"ey", "linux"}, Case{"0123456789abcdefghij", "linux"},
                              Case{"ABCDEFGHIJ0123456789", "windows"}, Case{"k\"ey", "linux"}}) {
    auto scripts = bridge_scripts({.invoke_key = key, .os_name = os_name, .window_label = "main",
                                   .webview_label = "main", .freeze_prototype = false});
    ASSERT_EQ(scripts.size(), 4u);
    EXPECT_EQ(scripts[1], fill(embedded::transport, {{"INVOKE_KEY", key},
                                                     {"OS_NAME", os_name},
                                                     {"FETCH_CHANNEL_DATA_COMMAND", "plugin:__HOST_CHANNEL__|fetch"}}))
        << key << " on " << os_name;
    EXPECT_THAT(scripts[3], HasSubstr("osName = \"" + std::string(os_name) + "\""));
    for (std::string_view other : {"0123456789abcdefghij", "ABCDEFGHIJ0123456789"}) {
      if (other == key) continue;
      for (const auto& s : scripts) EXPECT_THAT(s, ::testing::Not(HasSubstr(other))) << key;
    }
  }
}

}  // namespace
}  // namespace valdrun::bridge
