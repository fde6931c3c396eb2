/*
 * Checks how `Args` binds a call's payload to typed values and what it reports when it cannot.
 * Each binding test wraps a body in a `Call`: a JSON tree, raw bytes, or parsed arguments whose
 * long byte array is held apart from the tree. Error texts are mostly compared in full, so a
 * change of wording in the binder shows up here.
 */
#include "bridge/args.hpp"

#include <gtest/gtest.h>

namespace valdrun::bridge {
namespace {

// The payload must be valid JSON, since the parse result is unwrapped without a check. The
// responder drops its answer, because these tests look only at the binding.
Call call_with(std::string_view payload) {
  return Call{.command = "cmd", .body = json::parse(payload).value(), .headers = {}, .window_label = "main",
              .webview_label = "main", .origin = {}, .grants = {}, .responder = Responder([](InvokeResponse) {})};
}

TEST(Args, DescribesUnexpectedValues) {
  // 1.0 has to stay a floating point value and not collapse to the integer 1, and a string is
  // shown with its inner quotes escaped again.
  const std::pair<const char*, const char*> cases[] = {
      {"null", "null"},           {"true", "boolean `true`"},        {"5", "integer `5`"},
      {"-5", "integer `-5`"},     {"1.5", "floating point `1.5`"},   {"1.0", "floating point `1.0`"},
      {"\"a\\\"b\"", "string \"a\\\"b\""}, {"[1]", "sequence"},     {"{}", "map"},
  };
  for (auto [text, expected] : cases) EXPECT_EQ(describe(json::parse(text).value()), expected) << text;
}

TEST(Args, BindsTypedArgumentsWithCompleteErrors) {
  // 4294967296 is 2^32, one more than a u32 can hold. It and -1 are integers out of range,
  // reported as an invalid value, while 2.5 is the wrong kind of number and reported as an invalid
  // type.
  auto call = call_with(R"({"n":7,"big":4294967296,"neg":-1,"f":2.5,"s":"x","b":true,"nul":null})");
  Args args(call);
  EXPECT_EQ(args.get<std::uint32_t>("n").value(), 7u);
  EXPECT_EQ(args.get<std::uint32_t>("big").error(),
            "invalid args `big` for command `cmd`: invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(args.get<std::uint32_t>("neg").error(),
            "invalid args `neg` for command `cmd`: invalid value: integer `-1`, expected u32");
  EXPECT_EQ(args.get<std::uint32_t>("f").error(),
            "invalid args `f` for command `cmd`: invalid type: floating point `2.5`, expected u32");
  // An integer is accepted where a double is wanted, though the reverse fails above.
  EXPECT_EQ(args.get<double>("n").value(), 7.0);
  EXPECT_EQ(args.get<std::string>("s").value(), "x");
  EXPECT_EQ(args.get<std::string>("b").error(),
            "invalid args `b` for command `cmd`: invalid type: boolean `true`, expected a string");
  EXPECT_TRUE(args.get<bool>("b").value());
  EXPECT_EQ(args.get<bool>("missing").error(), "invalid args `missing` for command `cmd`: command cmd missing required key missing");
  // Absent and null both succeed with an empty optional, so `.value()` is what tests false here.
  EXPECT_FALSE(args.get_optional<std::string>("missing").value());
  EXPECT_FALSE(args.get_optional<std::string>("nul").value());
  EXPECT_EQ(args.get_optional<std::string>("s").value(), "x");
  // Without `.value()` the check is on the result itself: a present argument of the wrong type is
  // an error even when it is optional.
  EXPECT_FALSE(args.get_optional<std::string>("n"));
  EXPECT_EQ(args.get<bool>("").error(),
            "invalid args `` for command `cmd`: command cmd has an argument with no name with a non-optional value");
}

TEST(Args, BindsChannelReferences) {
  // Text before the marker is allowed, as `b` shows. The failing cases are an id that is not a
  // number, a missing marker, a marker with nothing after it, and a value that is not a string.
  auto call = call_with(
      R"({"a":"__CHANNEL__:42","b":"prefix __CHANNEL__:42","c":"__CHANNEL__:x","d":"42","e":"__CHANNEL__:","f":5})");
  Args args(call);
  EXPECT_EQ(args.get<ChannelRef>("a").value().id, 42u);
  EXPECT_EQ(args.get<ChannelRef>("b").value().id, 42u);
  EXPECT_EQ(args.get<ChannelRef>("c").error(),
            "invalid args `c` for command `cmd`: invalid channel value `__CHANNEL__:x`, expected a string in the "
            "`__CHANNEL__:ID` format");
  EXPECT_EQ(args.get<ChannelRef>("d").error(),
            "invalid args `d` for command `cmd`: invalid channel value `42`, expected a string in the `__CHANNEL__:ID` "
            "format");
  EXPECT_FALSE(args.get<ChannelRef>("e"));
  EXPECT_EQ(args.get<ChannelRef>("f").error(), "invalid args `f` for command `cmd`: invalid type: integer `5`, expected a string");
}

TEST(Args, ABytesPayloadHasNoKeys) {
  Call call{.command = "cmd", .body = Bytes{1}, .headers = {}, .window_label = "main", .webview_label = "main",
            .origin = {}, .grants = {}, .responder = Responder([](InvokeResponse) {})};
  // A bytes body has no keys to search, so the error says so instead of calling the key missing.
  EXPECT_EQ(Args(call).get<bool>("k").error(),
            "invalid args `k` for command `cmd`: command cmd expected a value for key k but the IPC call used a bytes payload");
}

}  // namespace
}  // namespace valdrun::bridge

namespace valdrun::bridge {
namespace {

// A long byte array kept apart from the tree binds like the array it was; take_bytes hands it
// over once.
TEST(Args, BindsByteArraysKeptApart) {
  std::string numbers = "[";
  // The array has exactly the shortest length that is kept apart, and the remainder keeps each
  // element within a byte.
  for (std::size_t i = 0; i < json::kMinByteArray; ++i) numbers += (i ? "," : "") + std::to_string(i % 256);
  numbers += "]";
  auto arguments = json::parse_arguments(R"({"rgba":)" + numbers + R"(,"width":2})").value();
  // Confirms that the array really left the tree; otherwise the reads below would test the
  // ordinary path.
  ASSERT_EQ(arguments.byte_arrays.size(), 1u);
  Call call{.command = "cmd", .body = std::move(arguments), .headers = {}, .window_label = "main",
            .webview_label = "main", .origin = {}, .grants = {}, .responder = Responder([](InvokeResponse) {})};

  // Reading through a const call must not consume the array, so it can be bound several times in a
  // row.
  const Call& seen = call;
  EXPECT_EQ(Args(seen).get<Bytes>("rgba").value().size(), json::kMinByteArray);
  // Element 257 was written as 257 % 256 = 1, so the array is readable as JSON too.
  EXPECT_EQ(Args(seen).get<json::value>("rgba").value().as_array().at(257), 1);
  EXPECT_EQ(Args(seen).get<std::string>("rgba").error(),
            "invalid args `rgba` for command `cmd`: invalid type: sequence, expected a string");
  EXPECT_TRUE(Args(seen).get_optional<Bytes>("rgba").value().has_value());
  EXPECT_EQ(Args(seen).get<std::uint32_t>("width").value(), 2u);

  Args args(call);
  Bytes taken = args.take_bytes("rgba").value();
  EXPECT_EQ(taken.size(), json::kMinByteArray);
  EXPECT_EQ(taken[300], 300 % 256);
  // The first take moved the array out, so a second one has nothing to give.
  EXPECT_FALSE(args.take_bytes("rgba"));
  EXPECT_EQ(args.take_bytes("width").error(), "invalid args `width` for command `cmd`: invalid type: integer `2`, expected a sequence");
}

}  // namespace
}  // namespace valdrun::bridge
