/*
 * Checks that URL parsing normalizes the parts of an origin and that relative references resolve
 * to full addresses.
 */
#include "common/url.hpp"

#include <gtest/gtest.h>

namespace valdrun::url {
namespace {

TEST(Url, ParsesAndCanonicalizesTheOriginParts) {
  auto u = parse("HTTPS://Play.Example.COM:443/yun.html?pub_id=x");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->host, "play.example.com");
  // 443 is the default port for https, so it is dropped and both spellings of the origin compare
  // equal.
  EXPECT_FALSE(u->port);
  EXPECT_EQ(u->path, "/yun.html");
  EXPECT_EQ(u->query, "pub_id=x");

  auto p = parse("http://localhost:8080/");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->port, 8080);
  EXPECT_FALSE(parse("not a url"));
  EXPECT_FALSE(parse("/relative"));
}

TEST(Url, ResolvesReferencesWithoutLeftoverDotSegments) {
  auto base = parse("https://h.example/yun.html?q=1");
  ASSERT_TRUE(base);
  const std::pair<const char*, const char*> cases[] = {
      {"other.html", "https://h.example/other.html"},
      {"../x", "https://h.example/x"},
      {"a/./b/../c", "https://h.example/a/c"},
      {"https://else.example/p", "https://else.example/p"},
  };
  // A "../" that would climb above the root is dropped, and "a/./b/../c" shrinks to "a/c" because
  // ".." removes b.
  for (auto [reference, expected] : cases) {
    auto r = resolve(*base, reference);
    ASSERT_TRUE(r) << reference;
    EXPECT_EQ(r->href, expected) << reference;
  }
}

}  // namespace
}  // namespace valdrun::url
