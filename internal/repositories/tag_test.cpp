/*
 * Tests the tag repository against a real database, starting each test from the same four
 * articles, four tags and six links. Identities restart with every test, so rows get ids 1 to 4 in
 * insertion order and the expected values can be written as literals. The tests call the
 * repository and compare whole lists as one string through described; plain SQL prepares further
 * rows and checks what a deletion leaves behind.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "internal/repositories/repository_test.h"

namespace repositories {
namespace {

using models::Tag;

// Tags as "id:url:tag", sorted: the list reads have no order of their own.
std::string described(const std::vector<Tag>& tags) {
  // Tags 4 and 1 give "1:go:Go 4:sql:SQL", and an empty list gives an empty string. The sort is by
  // text, so an id of 10 would come before 2.
  std::vector<std::string> parts;
  for (const auto& t : tags) parts.push_back(std::to_string(t.ID) + ":" + t.URL + ":" + t.Tag);
  std::sort(parts.begin(), parts.end());
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : " ") + p;
  return out;
}

class TagRepositoryTest : public RepositoryTest {
 protected:
  // Articles 1-3 published, 4 not; tags: 1 go on 1-3, 2 cpp on 4 only,
  // 3 rust on nothing, 4 sql on 2 and 4.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(RepositoryTest::SetUp());
    // The links name articles and tags by number, so changing the order of the rows above them
    // changes what is linked to what.
    admin(
        "INSERT INTO article (url, title, publish_time, text, is_active) VALUES "
        "('a1', 'A1', '2024-01-01', 't', true), ('a2', 'A2', '2024-01-02', 't', true), "
        "('a3', 'A3', '2024-01-03', 't', true), ('a4', 'A4', '2024-01-04', 't', false);"
        "INSERT INTO tag (tag, url) VALUES ('Go', 'go'), ('C++', 'cpp'), ('Rust', 'rust'), ('SQL', 'sql');"
        "INSERT INTO article_tag (article_id, tag_id) VALUES (1, 1), (2, 1), (3, 1), (4, 2), (2, 4), (4, 4)");
    repo_ = NewTagRepository(pool());
  }

  std::unique_ptr<interfaces::TagRepository> repo_;
};

TEST_F(TagRepositoryTest, UsedTagsCarryAPublishedArticleAndComeOnce) {
  auto used = repo_->GetAllUsed(ctx());
  ASSERT_TRUE(used) << used.error().Text();
  // Tag 1 is on three published articles and still comes once; tag 4 counts through article 2,
  // although article 4 is unpublished. Tag 2 has only article 4, and tag 3 has none.
  EXPECT_EQ(described(*used), "1:go:Go 4:sql:SQL");
  auto all = repo_->GetAll(ctx());
  ASSERT_TRUE(all) << all.error().Text();
  EXPECT_EQ(described(*all), "1:go:Go 2:cpp:C++ 3:rust:Rust 4:sql:SQL");
}

TEST_F(TagRepositoryTest, TagsOfAnArticle) {
  struct Case {
    std::int64_t article;
    std::string want;
  };
  const std::vector<Case> cases = {
      {2, "1:go:Go 4:sql:SQL"},
      {4, "2:cpp:C++ 4:sql:SQL"},  // unpublished articles too
      {99, ""},
  };
  // This article becomes number 5 and has no tags, while 99 in the table above does not exist at
  // all. Both must give an empty list, not an error.
  admin("INSERT INTO article (url, title, publish_time, text) VALUES ('bare', 'B', '2024-01-05', 't')");
  for (const auto& c : cases) {
    auto tags = repo_->GetByArticleID(ctx(), c.article);
    ASSERT_TRUE(tags) << tags.error().Text();
    EXPECT_EQ(described(*tags), c.want) << c.article;
  }
  auto bare = repo_->GetByArticleID(ctx(), 5);
  ASSERT_TRUE(bare) << bare.error().Text();
  EXPECT_TRUE(bare->empty());
}

TEST_F(TagRepositoryTest, SingleReads) {
  struct Case {
    std::string url;
    std::int64_t wantID;  // 0: no rows
  };
  // "Go" is the name of a tag, not its address, and "GO" differs in case; neither may be found.
  const std::vector<Case> cases = {
      {"go", 1}, {"cpp", 2}, {"rust", 3}, {"Go", 0}, {"GO", 0}, {"missing", 0},
  };
  for (const auto& c : cases) {
    auto got = repo_->GetByURL(ctx(), c.url);
    if (c.wantID == 0) {
      // Must stop the test if a tag came back, because error() may only be read when there is no
      // value.
      ASSERT_FALSE(got) << c.url;
      EXPECT_TRUE(got.error().Is(interfaces::kNotFound)) << got.error().Text();
      continue;
    }
    ASSERT_TRUE(got) << c.url << ": " << got.error().Text();
    EXPECT_EQ(got->ID, c.wantID);
    EXPECT_EQ(got->URL, c.url);
    // Reading the same tag by id must give an equal value, so both lookups fill the fields alike.
    auto byID = repo_->GetByID(ctx(), c.wantID);
    ASSERT_TRUE(byID) << byID.error().Text();
    EXPECT_EQ(*byID, *got);
  }
  auto missing = repo_->GetByID(ctx(), 99);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(interfaces::kNotFound));
}

TEST_F(TagRepositoryTest, IsUsed) {
  struct Case {
    std::int64_t tag;
    bool want;
  };
  // Tag 2 is linked only to the unpublished article and still counts as used, though GetAllUsed
  // leaves it out. The unknown tag 99 is merely unused.
  for (const auto& c : std::vector<Case>{{1, true}, {2, true}, {3, false}, {99, false}}) {
    auto used = repo_->IsUsed(ctx(), c.tag);
    ASSERT_TRUE(used) << used.error().Text();
    EXPECT_EQ(*used, c.want) << c.tag;
  }
}

TEST_F(TagRepositoryTest, AddUpdateDelete) {
  ASSERT_TRUE(repo_->Add(ctx(), Tag{.ID = 42, .Tag = "Linux", .URL = "linux"}));
  auto added = repo_->GetByURL(ctx(), "linux");
  ASSERT_TRUE(added) << added.error().Text();
  // The four prepared tags took ids 1 to 4, so the new one gets 5 and not the 42 passed in.
  EXPECT_EQ(*added, (Tag{5, "Linux", "linux"})) << "the given id is ignored";

  ASSERT_TRUE(repo_->Update(ctx(), Tag{5, "GNU/Linux", "gnu-linux"}));
  EXPECT_TRUE(repo_->Update(ctx(), Tag{77, "Nobody", "nobody"})) << "a missing id is no error";
  ASSERT_TRUE(repo_->Delete(ctx(), 1));
  // Deleting the tag a second time finds no row and still succeeds.
  EXPECT_TRUE(repo_->Delete(ctx(), 1));
  auto all = repo_->GetAll(ctx());
  ASSERT_TRUE(all) << all.error().Text();
  // One comparison covers all the steps: tag 1 is gone, tag 5 has its new name and address, and
  // the update of 77 created nothing.
  EXPECT_EQ(described(*all), "2:cpp:C++ 3:rust:Rust 4:sql:SQL 5:gnu-linux:GNU/Linux");
  EXPECT_EQ(admin("SELECT count(*) FROM article_tag WHERE tag_id = 1"), "0") << "links go with the tag";
}

TEST_F(TagRepositoryTest, DatabaseErrorsComeBackUnchanged) {
  // The name is new and only the address repeats, so the failure must come from the unique
  // address.
  auto duplicate = repo_->Add(ctx(), Tag{0, "Go again", "go"});
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().Text(),
            "ERROR: duplicate key value violates unique constraint \"tag_url_key\" (SQLSTATE 23505)");
}

}  // namespace
}  // namespace repositories
