/*
 * Tests the user repository on an empty user table: names match exactly, ids and timestamps come
 * from the database, and duplicate or missing names come back as errors. Users are added, read and
 * changed through the repository. Plain SQL plants known timestamps and reads columns back, so
 * those checks do not rest on the repository's own reads.
 */
#include <string>
#include <vector>

#include "internal/repositories/repository_test.h"

namespace repositories {
namespace {

class UserRepositoryTest : public RepositoryTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(RepositoryTest::SetUp());
    repo_ = NewUserRepository(pool());
  }
  std::unique_ptr<interfaces::UserRepository> repo_;
};

TEST_F(UserRepositoryTest, AddThenGetByTheExactName) {
  const std::string hash = "$2a$10$abcdefghijklmnopqrstuuJ0cdIx1Jm0bHN8YrA8G6yVjrLkWc4Cu";
  // A user added first gives "Admin" the id 2, so a lookup that simply took the first row would
  // fail.
  auto first = repo_->Add(ctx(), "editor", "other-hash");
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_EQ(*first, 1);
  auto id = repo_->Add(ctx(), "Admin", hash);
  ASSERT_TRUE(id) << id.error().Text();
  EXPECT_EQ(*id, 2);
  // Puts fixed times in place of the insert times, so that the whole user can be compared below.
  admin("UPDATE \"user\" SET created_at = '2024-01-02 03:04:05+00', updated_at = '2024-02-03 04:05:06+00'");

  struct Case {
    std::string username;
    bool found;
  };
  // Apart from the stored name itself, these differ from it only in case or by a trailing space,
  // and each must count as another name.
  for (const auto& c :
       std::vector<Case>{{"Admin", true}, {"admin", false}, {"ADMIN", false}, {"Admin ", false}}) {
    auto user = repo_->Get(ctx(), c.username);
    if (!c.found) {
      ASSERT_FALSE(user) << c.username;
      EXPECT_TRUE(user.error().Is(interfaces::kNotFound)) << user.error().Text();
      continue;
    }
    ASSERT_TRUE(user) << user.error().Text();
    using std::chrono::sys_days, std::chrono::year;
    using namespace std::chrono_literals;
    // The planted times are in UTC, so 03:04:05+00 becomes midnight plus 3h, 4min and 5s with an
    // offset of zero.
    EXPECT_EQ(
        *user,
        (models::User{
            2, "Admin", hash,
            platform::Time{platform::Time::Instant(sys_days(year(2024) / 1 / 2) + 3h + 4min + 5s), 0s},
            platform::Time{platform::Time::Instant(sys_days(year(2024) / 2 / 3) + 4h + 5min + 6s), 0s}}));
  }
}

TEST_F(UserRepositoryTest, TheDatabaseFillsTheTimestamps) {
  ASSERT_TRUE(repo_->Add(ctx(), "admin", "hash"));
  auto user = repo_->Get(ctx(), "admin");
  ASSERT_TRUE(user) << user.error().Text();
  // The stored time has fractions of a second, and the cast alone would round 5.7 up to 6, so
  // floor cuts it to whole seconds first. Without a recent created_at the query finds no row and
  // the comparison fails.
  EXPECT_EQ(std::to_string(user->CreatedAt.Unix()),
            admin("SELECT floor(extract(epoch FROM created_at))::bigint FROM \"user\" WHERE created_at > "
                  "'2000-01-01'"));
  EXPECT_EQ(user->CreatedAt, user->UpdatedAt) << "both are the time of the insert";
}

TEST_F(UserRepositoryTest, ADuplicateNameIsTheDatabasesError) {
  ASSERT_TRUE(repo_->Add(ctx(), "admin", "hash"));
  auto again = repo_->Add(ctx(), "admin", "hash");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Text(),
            "ERROR: duplicate key value violates unique constraint \"user_username_key\" (SQLSTATE 23505)");
}

TEST_F(UserRepositoryTest, SetPasswordReplacesTheHashOfTheExactNameOnly) {
  ASSERT_TRUE(repo_->Add(ctx(), "admin", "old"));
  ASSERT_TRUE(repo_->Add(ctx(), "Admin", "other"));
  // Moves updated_at of both users behind their created_at, so that it is later again only where
  // SetPassword has set it anew.
  admin("UPDATE \"user\" SET updated_at = '2024-01-01 00:00:00+00'");
  ASSERT_TRUE(repo_->SetPassword(ctx(), "admin", "new"));
  // Joins both users into one string in id order: "admin" has the new hash and a fresh time, while
  // "Admin", which differs only in case, keeps its old ones.
  EXPECT_EQ(admin("SELECT string_agg(username || '=' || password || ':' || (updated_at > created_at), ',' "
                  "ORDER BY id) FROM \"user\""),
            "admin=new:true,Admin=other:false");
  // Unlike updating a tag that does not exist, setting the password of an unknown user is an
  // error.
  auto missing = repo_->SetPassword(ctx(), "nobody", "x");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(interfaces::kNotFound)) << missing.error().Text();
}

}  // namespace
}  // namespace repositories
