/*
 * Checks the Z85 encoding and the keys built on it: their length and alphabet, their comparison as
 * whole strings, and the error passed on when the random source fails.
 */
#include "bridge/invoke_key.hpp"

#include <gtest/gtest.h>

#include <set>

#include "platform/headless/headless.hpp"

namespace valdrun::bridge {
namespace {

TEST(Z85, MatchesTheReferenceVector) {
  // Z85 writes four bytes as five characters, so these 8 bytes give 10.
  const std::uint8_t hello[] = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  EXPECT_EQ(z85_encode(hello), "HelloWorld");
}

TEST(InvokeKey, IsTwentyZ85CharactersAndFreshEachRun) {
  platform::headless::HeadlessPlatform platform;
  const std::string alphabet =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto key = InvokeKey::generate(platform);
    ASSERT_TRUE(key);
    std::string text(key->text());
    EXPECT_EQ(text.size(), InvokeKey::kLength);
    EXPECT_EQ(text.find_first_not_of(alphabet), std::string::npos) << text;
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(InvokeKey, ComparesWholeKeysOnly) {
  // 16 bytes give the 20 characters of a key, so 19 or 21 must not match.
  std::array<std::uint8_t, 16> bytes{};
  auto key = InvokeKey::from_bytes(bytes);
  std::string text(key.text());
  EXPECT_TRUE(key.matches(text));
  EXPECT_FALSE(key.matches(text.substr(0, 19)));
  EXPECT_FALSE(key.matches(text + "0"));
  EXPECT_FALSE(key.matches(""));
  // Picks a character that differs from the present one, whatever it is, so the length stays right
  // and the content is wrong.
  text.back() = text.back() == '0' ? '1' : '0';
  EXPECT_FALSE(key.matches(text));
}

TEST(InvokeKey, ReportsAFailingRandomSource) {
  platform::headless::HeadlessPlatform platform({.fail_random = "no entropy"});
  auto key = InvokeKey::generate(platform);
  ASSERT_FALSE(key);
  EXPECT_NE(key.error().find("no entropy"), std::string::npos);
}

}  // namespace
}  // namespace valdrun::bridge
