#include "common/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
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
  for (auto [number, expected] : cases) {
    std::string out;
    write_number(out, number);
    EXPECT_EQ(out, expected) << number;
  }
}

TEST(JsonWriter, ValuesAndStrings) {
  auto parsed = parse(R"({"a":[1,2.5,-3,true,null],"s":"q\"\\\n\u0001é"})");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(write(*parsed), "{\"a\":[1,2.5,-3,true,null],\"s\":\"q\\\"\\\\\\n\\u0001é\"}");
  EXPECT_EQ(quote("bad\xff"), "\"bad\xEF\xBF\xBD\"");
}

TEST(JsonParser, RefusesMalformedAndTooDeepInput) {
  for (const char* bad : {"", "{", "[1,]", "{'a':1}", "nul", "1 2", "[\"\xff\"]"}) {
    EXPECT_FALSE(parse(bad)) << bad;
  }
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
  EXPECT_EQ(parse("[1,]").error(), "invalid JSON: syntax error at offset 3");
  EXPECT_EQ(parse("{").error(), "invalid JSON: incomplete JSON at offset 1");
  EXPECT_EQ(parse(std::string(200, '[')).error(), "invalid JSON: nested more than 128 levels deep");
}

}  // namespace
}  // namespace valdrun::json
