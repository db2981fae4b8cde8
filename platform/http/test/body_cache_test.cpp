/*
 * Checks how BodyCache keeps to its byte budget, with bodies whose sizes are chosen to fill or
 * overrun it exactly. A hit must compare equal to the BodyPtr that was put in, and a miss is
 * nullptr.
 */
#include "platform/http/body_cache.h"

#include <gtest/gtest.h>

namespace platform::http {
namespace {

BodyPtr body(std::size_t size) {
  auto made = Body::Make(std::string(size, 'x'), "image/png");
  EXPECT_TRUE(made) << made.error().Text();
  return made ? *made : nullptr;
}

TEST(BodyCacheTest, DropsTheLeastRecentlyUsedToStayWithinItsBudget) {
  BodyCache cache(300);
  const BodyPtr a = body(100), b = body(100), c = body(100);
  cache.Put("a", a);
  cache.Put("b", b);
  cache.Put("c", c);
  EXPECT_EQ(cache.Get("a"), a);  // now b is the least recently used
  // Three bodies of 100 fill the budget of 300, so this one needs an eviction.
  cache.Put("d", body(100));
  EXPECT_EQ(cache.Get("b"), nullptr);
  EXPECT_EQ(cache.Get("a"), a);
  EXPECT_EQ(cache.Get("c"), c);
  EXPECT_NE(cache.Get("d"), nullptr);
  EXPECT_EQ(cache.Bytes(), 300u);
}

TEST(BodyCacheTest, KeepsNoBodyLargerThanTheBudgetAndReplacesAKey) {
  BodyCache cache(150);
  cache.Put("large", body(151));
  EXPECT_EQ(cache.Get("large"), nullptr);
  EXPECT_EQ(cache.Bytes(), 0u);
  cache.Put("k", body(100));
  const BodyPtr replacement = body(50);
  // The replaced 100 bytes must leave the count: 50, not 150.
  cache.Put("k", replacement);
  EXPECT_EQ(cache.Get("k"), replacement);
  EXPECT_EQ(cache.Bytes(), 50u);
}

}  // namespace
}  // namespace platform::http
