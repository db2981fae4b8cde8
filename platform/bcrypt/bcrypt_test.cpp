/*
 * Checks the hash format, which passwords and hashes are refused, and how both functions behave
 * under a BlockingHook. Tests that need no particular cost use 4, which takes 2^4 rounds instead
 * of the default's 2^10.
 */
#include "platform/bcrypt/bcrypt.h"

#include <gtest/gtest.h>

#include "platform/base/blocking.h"

namespace platform::bcrypt {
namespace {

TEST(Bcrypt, HashIsVersion2aCost10AndMatchesOnlyItsPassword) {
  auto hash = Hash("секрет");
  ASSERT_TRUE(hash) << hash.error().Text();
  EXPECT_EQ(hash->size(), 60u);
  EXPECT_TRUE(hash->starts_with("$2a$10$")) << *hash;
  EXPECT_TRUE(Matches("секрет", *hash));
  EXPECT_FALSE(Matches("Секрет", *hash));
  EXPECT_NE(*Hash("секрет"), *hash) << "every hash has its own salt";
}

TEST(Bcrypt, AcceptsAnyValidCostAndVersion) {
  // The same hash read as version 2b, which differs from 2a only for long passwords.
  const auto hash = Hash("password", 4);
  ASSERT_TRUE(hash);
  EXPECT_TRUE(Matches("password", *hash));
  std::string b = *hash;
  // Only the version letter changes; salt and digest stay as they were.
  b[2] = 'b';
  EXPECT_TRUE(Matches("password", b));
}

TEST(Bcrypt, MalformedHashesNeverMatch) {
  const auto good = *Hash("pw", 4);
  // "$1$" plus 57 characters and "*0" plus 58 both keep the length at 60, so the prefix check
  // alone must refuse them; the 59-character row tests the length.
  for (const std::string& hash : {std::string(), std::string("$2a$10$short"), "$1$" + good.substr(3),
                                  good.substr(0, 59), "*0" + good.substr(2)}) {
    EXPECT_FALSE(Matches("pw", hash)) << hash;
  }
}

TEST(Bcrypt, RefusesPasswordsItWouldCut) {
  EXPECT_FALSE(Hash(std::string(73, 'a')));
  EXPECT_FALSE(Hash(std::string("a\0b", 3)));
  const auto hash = *Hash(std::string(72, 'a'), 4);
  EXPECT_TRUE(Matches(std::string(72, 'a'), hash));
  // The first 72 bytes are equal, so bcrypt itself would see no difference; the length check has
  // to refuse.
  EXPECT_FALSE(Matches(std::string(73, 'a'), hash));
}

TEST(Bcrypt, HashingAndCheckingAreAnnouncedAsWaitsAndDoNotHashWhereRefused) {
  int announced = 0;
  const auto count = [](void* n) {
    ++*static_cast<int*>(n);
    return true;
  };
  std::string hash;
  {
    BlockingHook hook(count, &announced);
    // A failed Hash leaves an empty string, which then fails the Matches check below.
    hash = Hash("секрет").value_or("");
  }
  {
    BlockingHook hook(count, &announced);
    EXPECT_TRUE(Matches("секрет", hash));
  }
  // One announcement from Hash and one from Matches.
  EXPECT_EQ(announced, 2);

  BlockingHook refuse([](void*) { return false; }, nullptr);
  // The password is right, so false here comes from the refusal; Hash can report the cause as
  // kBusy.
  EXPECT_FALSE(Matches("секрет", hash));
  const auto refused = Hash("секрет");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(kBusy));
}

}  // namespace
}  // namespace platform::bcrypt
