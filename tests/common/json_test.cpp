#include "common/json.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>
#include <limits>

namespace valdrun::json {
namespace {

TEST(JsonNumbers, WrittenAsABrowserWould) {
  const std::pair<double, const char*> cases[] = {
      {1.0, "1"},          {1.5, "1.5"},         {0.1, "0.1"},
      {-2.25, "-2.25"},    {-0.0, "0"},          {1e21, "1e+21"},
      {1e20, "100000000000000000000"},           {123456789012.5, "123456789012.5"},
      {1e-6, "0.000001"},  {1e-7, "1e-7"},       {1.5e-7, "1.5e-7"},
      {5e-324, "5e-324"},  {1.7976931348623157e308, "1.7976931348623157e+308"},
      {0.30000000000000004, "0.30000000000000004"},
      {std::nan(""), "null"}, {std::numeric_limits<double>::infinity(), "null"},
  };
  // Plain digits are used from 1e-6 up to just below 1e21 and exponents outside that range, as in
  // JavaScript. Negative zero loses its sign, and NaN and infinity become null because JSON has no
  // form for them.
  for (auto [number, expected] : cases) {
    std::string out;
    write_number(out, number);
    EXPECT_EQ(out, expected) << number;
  }
}

// Numbers read as a browser reads them: the nearest double, so that text written in the
// shortest form comes back as the same number.
TEST(JsonNumbers, ReadCorrectlyRounded) {
  const std::pair<const char*, const char*> cases[] = {
      {"2.21004e+42", "2.21004e+42"},
      {"-2.21004e+42", "-2.21004e+42"},
      {"1e23", "1e+23"},
      {"2.2250738585072011e-308", "2.225073858507201e-308"},
      {"8.98846567431158e307", "8.98846567431158e+307"},
      {"123456789012345678901234567890", "1.2345678901234568e+29"},
      {"9007199254740993.0", "9007199254740992"},
      {"5e-324", "5e-324"},
      {"1e400", "null"},
      {"1e-400", "0"},
  };
  // Halfway cases go to the even neighbour: 9007199254740993 is 2^53 + 1, which no double holds,
  // so it reads as 9007199254740992. 1e400 overflows to infinity, which the writer turns into
  // null, and 1e-400 underflows to zero.
  for (auto [text, expected] : cases) {
    auto parsed = parse(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(write(*parsed), expected) << text;
  }

  // The fixed seed makes each run test the same numbers, so a failure can be repeated.
  std::mt19937_64 random(42);
  for (int i = 0; i < 100000; ++i) {
    std::uint64_t bits = random();
    // Random bits, unlike random values in a range, reach all exponents, including subnormals.
    // They also give NaN and infinity, which are skipped because they are written as null and
    // cannot come back.
    double d = std::bit_cast<double>(bits);
    if (!std::isfinite(d)) continue;
    std::string text;
    write_number(text, d);
    auto parsed = parse(text);
    ASSERT_TRUE(parsed) << text;
    // Whole numbers come back as integers, which hold them exactly.
    ASSERT_EQ(parsed->to_number<double>(), d) << text;
  }
}

TEST(JsonWriter, ValuesAndStrings) {
  auto parsed = parse(R"({"a":[1,2.5,-3,true,null],"s":"q\"\\\n\u0001é"})");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(write(*parsed), "{\"a\":[1,2.5,-3,true,null],\"s\":\"q\\\"\\\\\\n\\u0001é\"}");
  // The writer replaces a byte that is not UTF-8 with U+FFFD, while the parser refuses the same
  // byte, as the next test shows.
  EXPECT_EQ(quote("bad\xff"), "\"bad\xEF\xBF\xBD\"");
}

// Plain runs are found many bytes at a time: a byte to escape is escaped wherever it stands
// in a long text, at the start, the end or across a block's edge, and nothing else changes.
TEST(JsonWriter, EscapesWhereverTheByteStands) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"\"", "\\\""},           {"\\", "\\\\"},           {"\n", "\\n"},
      {"\x01", "\\u0001"},      {"\x1f", "\\u001f"},      {"\x7f", "\x7f"},
      {"\xc3\xa9", "\xc3\xa9"}, {"\xff", "\xEF\xBF\xBD"},
  };
  for (auto [special, escaped] : cases) {
    for (std::size_t at = 0; at <= 40; ++at) {
      const std::string before(at, 'a'), after(40 - at, 'b');
      std::string out;
      escape_to(out, before + std::string(special) + after);
      EXPECT_EQ(out, before + std::string(escaped) + after) << at;
    }
  }
}

TEST(JsonParser, RefusesMalformedAndTooDeepInput) {
  for (const char* bad : {"", "{", "[1,]", "{'a':1}", "nul", "1 2", "[\"\xff\"]"}) {
    EXPECT_FALSE(parse(bad)) << bad;
  }
  // One level over the limit fails and exactly kMaxDepth levels pass, so the limit itself is still
  // allowed.
  std::string deep(kMaxDepth + 1, '[');
  deep += std::string(kMaxDepth + 1, ']');
  EXPECT_FALSE(parse(deep));
  std::string ok(kMaxDepth, '[');
  ok += std::string(kMaxDepth, ']');
  EXPECT_TRUE(parse(ok));
}

}  // namespace
}  // namespace valdrun::json

namespace valdrun::json {
namespace {

TEST(JsonParser, SaysWhatIsWrongAndWhere) {
  // Offsets count from zero: in "[1,]" the closing bracket is at 3. For incomplete input the
  // offset is the length of the text.
  EXPECT_EQ(parse("[1,]").error(), "invalid JSON: syntax error at offset 3");
  EXPECT_EQ(parse("{").error(), "invalid JSON: incomplete JSON at offset 1");
  EXPECT_EQ(parse(std::string(200, '[')).error(), "invalid JSON: nested more than 128 levels deep");
}

}  // namespace
}  // namespace valdrun::json

namespace valdrun::json {
namespace {

// "[first,first+1,...]" with count byte values.
std::string byte_array_text(std::size_t count, int first = 0) {
  std::string text = "[";
  // Values wrap at 256, so from a start of 7 the element at index 249 is 0 and the array stays
  // within byte range.
  for (std::size_t i = 0; i < count; ++i) text += (i ? "," : "") + std::to_string((first + i) % 256);
  return text + "]";
}

// Arguments read exactly as the plain tree does: putting each byte array back as its array
// of numbers gives the same value. Only long arrays of byte values among the top-level
// members are kept apart.
TEST(JsonArguments, KeepLongByteArraysApartAndReadLikeTheTree) {
  const std::string bytes = byte_array_text(kMinByteArray);
  const std::string other_bytes = byte_array_text(kMinByteArray + 1, 7);
  const std::string almost = bytes.substr(0, bytes.size() - 1);
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {R"({"rgba":)" + bytes + R"(,"width":1})", {"rgba"}},
      {R"({"r\u0067ba":)" + bytes + "}", {"rgba"}},
      {R"({"short":)" + byte_array_text(kMinByteArray - 1) + "}", {}},
      {R"({"a":)" + almost + ",256]}", {}},
      {R"({"a":)" + almost + ",-1]}", {}},
      {R"({"a":)" + almost + ",1.0]}", {}},
      {R"({"a":)" + almost + ",[1]]}", {}},
      {R"({"a":)" + almost + R"(,"x"]})", {}},
      {R"({"a":[null,)" + bytes.substr(1) + "}", {}},
      {R"({"a":)" + bytes + R"(,"a":5})", {}},
      {R"({"a":5,"a":)" + bytes + "}", {"a"}},
      {R"({"a":)" + bytes + R"(,"a":)" + other_bytes + "}", {"a"}},
      {"[" + bytes + "]", {}},
      {R"({"o":{"a":)" + bytes + "}}", {}},
      {"{ \"s\" : [ 0 , 1,\n2\t,3" + bytes.substr(1) + " , \"o\":{\"a\":[1,2]} }  ", {"s"}},
      // Strings around it that end after runs of backslashes, escaped quotes among them.
      {R"({"s":"x\\\"y\\","a":)" + bytes + R"(,"t":"\"\\\\","u":"]\""})", {"a"}},
  };
  for (const auto& [text, kept_apart] : cases) {
    auto arguments = parse_arguments(text);
    ASSERT_TRUE(arguments) << text.substr(0, 40);
    std::vector<std::string> keys;
    value rebuilt = arguments->tree;
    for (const auto& [key, b] : arguments->byte_arrays) {
      keys.push_back(key);
      EXPECT_FALSE(rebuilt.get_object().contains(key));
      array numbers;
      for (auto byte : b) numbers.emplace_back(byte);
      rebuilt.get_object()[key] = std::move(numbers);
    }
    EXPECT_EQ(keys, kept_apart) << text.substr(0, 40);
    EXPECT_EQ(rebuilt, parse(text).value()) << text.substr(0, 40);
  }
  EXPECT_EQ(parse_arguments("{\"a\":[1,}").error(), "invalid JSON: syntax error at offset 8");
  // Whatever the text holds besides its byte arrays, a fault anywhere is reported as the
  // reader reports it, where the reader finds it.
  for (const std::string& text : {R"({"a":)" + bytes + R"(,"b":[1,}})", R"({"a":)" + bytes + R"(,"b":"\x"})",
                                  R"({"b":"\x","a":)" + bytes + "}", R"({"a":)" + bytes + "} x",
                                  R"({"a":)" + bytes.substr(0, bytes.size() - 1) + ",01]}", R"({"\u00":)" + bytes + "}",
                                  "{\"\xff\":" + bytes + "}", R"({"a":)" + bytes + R"(,"a":[1,"\x"]})",
                                  R"({"a":)" + bytes + R"(,"b":"x\"})"}) {
    auto arguments = parse_arguments(text);
    auto tree = parse(text);
    ASSERT_FALSE(tree) << text.substr(0, 40);
    ASSERT_FALSE(arguments) << text.substr(0, 40);
    EXPECT_EQ(arguments.error(), tree.error());
  }
}

}  // namespace
}  // namespace valdrun::json
