// Images and resource handles: the image family, `close` across the three tables, the
// tables themselves, and the image argument other families take.
#include "services/image.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "services/service_bridge.hpp"

namespace valdrun::services {
namespace {

using testing::error_text;
using testing::ServiceBridge;

// Exercises image handles as a page uses them: a command stores an object in a resource table and
// answers an id, and later commands send that id back to read or close it. The fixture's helpers
// build those calls and the error expected for an unknown id. Other tests reach past the bridge to
// fill the web view, window and application tables directly, or use a table alone, to pin down
// lookup, release and lifetime. The last one resolves an image argument the way another family's
// command would.
class ImageTest : public ::testing::Test {
 protected:
  int releases = 0;  // outlives the tables, which release what is left in them
  ServiceBridge services;

  std::uint32_t make(std::string body) {
    auto answer = services.call("plugin:image|new", std::move(body));
    EXPECT_TRUE(answer.ok && answer.value.is_number()) << json::write(answer.value);
    return answer.ok ? answer.value.to_number<std::uint32_t>() : 0;
  }
  testing::Answer with_rid(std::string_view cmd, std::uint32_t rid) {
    return services.call(cmd, "{\"rid\":" + std::to_string(rid) + "}");
  }
  static std::string invalid(std::uint32_t rid) {
    return "The resource id " + std::to_string(rid) + " is invalid.";
  }
};

// Four pixels of four bytes each, so 16 numbers for a 2x2 image. They must come back in the same
// order.
TEST_F(ImageTest, NewSizeAndRgbaRoundTrip) {
  const std::string rgba = "[255,0,0,255,0,255,0,255,0,0,255,255,1,2,3,4]";
  auto rid = make(R"({"rgba":)" + rgba + R"(,"width":2,"height":2})");
  EXPECT_EQ(json::write(with_rid("plugin:image|size", rid).value), R"({"width":2,"height":2})");
  auto pixels = with_rid("plugin:image|rgba", rid);
  EXPECT_TRUE(pixels.ok);
  EXPECT_EQ(json::write(pixels.value), rgba);
}

// Three bytes cannot fill 100x1 pixels, which would take 400, yet `new` accepts them and reports
// the size it was given. After the close, the id fails for a second close and for both readers
// alike.
TEST_F(ImageTest, KeepsBytesAsGivenAndClosesOnce) {
  auto rid = make(R"({"rgba":[1,2,3],"width":100,"height":1})");
  EXPECT_EQ(json::write(with_rid("plugin:image|size", rid).value), R"({"width":100,"height":1})");
  auto closed = with_rid("plugin:resources|close", rid);
  EXPECT_TRUE(closed.ok && closed.value.is_null());
  EXPECT_EQ(error_text(with_rid("plugin:resources|close", rid)), invalid(rid));
  EXPECT_EQ(error_text(with_rid("plugin:image|size", rid)), invalid(rid));
  EXPECT_EQ(error_text(with_rid("plugin:image|rgba", rid)), invalid(rid));
}

TEST_F(ImageTest, IdsAreRandomNotCounted) {
  std::vector<std::uint32_t> ids;
  for (int i = 0; i < 8; ++i) ids.push_back(make(R"({"rgba":[],"width":0,"height":0})"));
  EXPECT_EQ(std::set(ids.begin(), ids.end()).size(), ids.size());
  int consecutive = 0;
  // A counter would make all seven neighbouring pairs consecutive. One such pair is tolerated,
  // since random ids can be adjacent by chance.
  for (std::size_t i = 1; i < ids.size(); ++i) consecutive += ids[i] == ids[i - 1] + 1;
  EXPECT_LT(consecutive, 2);
}

TEST_F(ImageTest, DecodingCommandsAlwaysFail) {
  // The bodies range from a plausible argument to none at all, and the answer stays the same, so
  // the refusal does not depend on the arguments.
  for (std::string body : {"{}", R"({"bytes":[137,80,78,71]})", "null", R"({"path":"/tmp/a.png"})"}) {
    EXPECT_EQ(error_text(services.call("plugin:image|from_path", body)),
              "the command `from_path` is only supported when ICO or PNG image decoding is built in");
    EXPECT_EQ(error_text(services.call("plugin:image|from_bytes", body)),
              "the command `from_bytes` is only supported when ICO or PNG image decoding is built in");
  }
}

TEST_F(ImageTest, ArgumentErrors) {
  // The limits are hit one past the end: 256 for a byte, 4294967296 (2 to the 32nd) for a u32. A
  // number written `2.0` is refused by its type, although its value is whole.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"rgba":"abc","width":1,"height":1})",
       "invalid args `rgba` for command `new`: invalid type: string \"abc\", expected a sequence"},
      {R"({"rgba":[0,256],"width":1,"height":1})",
       "invalid args `rgba` for command `new`: invalid value: integer `256`, expected u8"},
      {R"({"rgba":[-1],"width":1,"height":1})",
       "invalid args `rgba` for command `new`: invalid value: integer `-1`, expected u8"},
      {R"({"rgba":[1.5],"width":1,"height":1})",
       "invalid args `rgba` for command `new`: invalid type: floating point `1.5`, expected u8"},
      {R"({"rgba":[],"width":4294967296,"height":1})",
       "invalid args `width` for command `new`: invalid value: integer `4294967296`, expected u32"},
      {R"({"rgba":[],"width":1,"height":2.0})",
       "invalid args `height` for command `new`: invalid type: floating point `2.0`, expected u32"},
      {R"({"rgba":[],"width":1})",
       "invalid args `height` for command `new`: command new missing required key height"},
  };
  for (const auto& [body, expected] : cases) {
    EXPECT_EQ(error_text(services.call("plugin:image|new", body)), expected) << body;
  }
  EXPECT_EQ(error_text(services.call("plugin:image|size", "{}")),
            "invalid args `rid` for command `size`: command size missing required key rid");
  EXPECT_EQ(error_text(services.call("plugin:resources|close", R"({"rid":-1})")),
            "invalid args `rid` for command `close`: invalid value: integer `-1`, expected u32");
}

// Stands for any other kind of object a page may hold, such as a menu item.
struct Released : Resource {
  // Keeps a reference to the caller's counter, so the counter must live longer than any table that
  // may still release this object.
  explicit Released(int& count) : count(count) {}
  void release() override { ++count; }
  int& count;
};

// One id has the right table but the wrong type, the other the right type but the window's table.
// Both read as invalid, exactly like an unknown id, and the failed lookup releases nothing.
TEST_F(ImageTest, LookupsAreTypedAndOnlyTheCallersTable) {
  auto other_kind =
      services.host.webview_resources("main")->add(std::make_shared<Released>(releases)).value();
  auto in_window =
      services.host.window_resources("main")->add(std::make_shared<Image>(Bytes{1}, 1, 1)).value();
  EXPECT_EQ(error_text(with_rid("plugin:image|rgba", other_kind)), invalid(other_kind));
  EXPECT_EQ(error_text(with_rid("plugin:image|size", in_window)), invalid(in_window));
  EXPECT_EQ(releases, 0);
}

TEST_F(ImageTest, CloseTriesTheWebViewThenTheWindowThenTheApplication) {
  auto& host = services.host;
  auto in_webview = host.webview_resources("main")->add(std::make_shared<Released>(releases)).value();
  auto in_window = host.window_resources("main")->add(std::make_shared<Released>(releases)).value();
  auto in_app = host.app_resources().add(std::make_shared<Released>(releases)).value();
  // The application's id goes first, while the other two tables still hold their objects, so its
  // close must get past both without touching them. Three releases at the end mean one for each
  // object.
  for (auto rid : {in_app, in_window, in_webview}) {
    EXPECT_TRUE(with_rid("plugin:resources|close", rid).ok) << rid;
    EXPECT_EQ(error_text(with_rid("plugin:resources|close", rid)), invalid(rid));
  }
  EXPECT_EQ(releases, 3);
}

TEST(ResourceTable, ReleasesWhatIsLeftWhenItGoesAndSharedObjectsOutliveTheirId) {
  platform::headless::HeadlessPlatform platform;
  int releases = 0;
  std::shared_ptr<Released> kept;
  {
    // The inner scope ends the table's life before the last checks. Closing the first object
    // brings the count to 1, and the table's destruction releases the second, which makes 2.
    ResourceTable table(platform);
    auto first = table.add(std::make_shared<Released>(releases)).value();
    table.add(std::make_shared<Released>(releases)).value();
    kept = table.get<Released>(first).value();
    EXPECT_TRUE(table.close(first));
    EXPECT_EQ(releases, 1);
    EXPECT_EQ(table.get<Released>(first).error(),
              "The resource id " + std::to_string(first) + " is invalid.");
  }
  EXPECT_EQ(releases, 2);
  // The table has dropped its own reference, leaving `kept` as the sole owner of an object that
  // was already released.
  EXPECT_EQ(kept.use_count(), 1);
}

TEST(ResourceTable, AFailingRandomSourceFailsTheAdd) {
  platform::headless::HeadlessPlatform platform({.fail_random = "no entropy"});
  ResourceTable table(platform);
  EXPECT_EQ(table.add(std::make_shared<Image>(Bytes{}, 0, 0)).error(),
            "failed to draw a resource id: no entropy");
}

TEST_F(ImageTest, TheImageArgumentTakesFourForms) {
  auto rid = make(R"({"rgba":[9,8,7,6],"width":1,"height":1})");
  // Binds a value as the `icon` argument of a hand-made call, then turns it into an image. A value
  // can therefore fail at two stages: in binding, when it has no image form, or in conversion,
  // when the form is known but gives no pixels.
  auto bind = [&](std::string value) {
    auto call = bridge::Call{.command = "set_icon",
                             .body = json::parse("{\"icon\":" + value + "}").value(),
                             .headers = {},
                             .window_label = "main",
                             .webview_label = "main",
                             .origin = {},
                             .grants = {},
                             .responder = bridge::Responder([](bridge::InvokeResponse) {})};
    auto arg = bridge::Args(call).get<ImageArg>("icon");
    // The type is spelled out because both returns of the lambda must deduce the same one.
    if (!arg) return std::expected<std::shared_ptr<const Image>, std::string>(std::unexpected(arg.error()));
    return to_image(services.host, "main", *arg);
  };
  EXPECT_EQ(bind(std::to_string(rid)).value()->rgba(), (Bytes{9, 8, 7, 6}));
  auto pixels = bind(R"({"rgba":[1,2,3,4],"width":1,"height":1,"extra":true})").value();
  EXPECT_EQ(pixels->width(), 1u);
  EXPECT_EQ(pixels->rgba(), (Bytes{1, 2, 3, 4}));

  const std::string none = "invalid args `icon` for command `set_icon`: " + std::string(kNoImageForm);
  // Paths and byte arrays bind and are refused in conversion; the empty array still counts as
  // bytes, while 300 does not fit one and spoils the form. `rid + 1` has the form of an id, so it
  // fails at the lookup instead.
  const std::pair<std::string, std::string> failures[] = {
      {R"("/usr/share/icons/a.png")", "expected RGBA image data, found a file path"},
      {"[137,80,78,71]", "expected RGBA image data, found raw bytes"},
      {"[]", "expected RGBA image data, found raw bytes"},
      {std::to_string(rid + 1), invalid(rid + 1)},
      {"[1,300]", none},
      {"-1", none},
      {"1.5", none},
      {R"({"rgba":[1],"width":1})", none},
      {R"({"rgba":[1],"width":-1,"height":1})", none},
      {"null", none},
      {"true", none},
  };
  for (const auto& [value, expected] : failures) EXPECT_EQ(bind(value).error(), expected) << value;
}

}  // namespace
}  // namespace valdrun::services
