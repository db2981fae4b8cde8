/*
 * Calls the repositories one after another and compares the SQL the server logged with a golden
 * file, so a change in the text, number or order of statements shows up. The test seeds an article
 * and a tag, makes the calls, reads the log and drops everything up to the seed. The order of the
 * calls matters twice: later ones use rows that earlier ones made, and the golden file lists the
 * statements in that same order.
 */
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "internal/repositories/repository_test.h"

namespace repositories {
namespace {

class StatementLogTest : public RepositoryTest {};

// The lines of a file, without their line ends.
std::vector<std::string> readLines(const std::string& path) {
  // A file that cannot be opened gives an empty list, which the test reports as a failure of its
  // own.
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The server logs every statement; each one must arrive exactly as written.
TEST_F(StatementLogTest, EveryStatementReachesTheServerAsWritten) {
  // The seed gives article 1 and tag 1, which the reads below ask for. Its opening words also
  // serve as the landmark that is looked for in the log.
  admin(
      "INSERT INTO article (url, title, publish_time, text) VALUES ('seed', 'Seed', '2024-01-01', 't');"
      "INSERT INTO tag (tag, url) VALUES ('Seed', 'seed')");
  auto articles = NewArticleRepository(pool());
  auto tags = NewTagRepository(pool());
  auto links = NewArticleTagRepository(pool());
  auto users = NewUserRepository(pool());
  auto system = NewSystemRepository(pool());
  const auto c = ctx();
  const models::Article a{.URL = "u", .Title = "T", .PublishTime = day(2024, 5, 1), .Text = "x"};

  EXPECT_TRUE(articles->GetAllPreview(c));
  EXPECT_TRUE(articles->GetPreviewByTagID(c, 1));
  EXPECT_TRUE(articles->GetAll(c));
  EXPECT_TRUE(articles->GetByURL(c, "seed"));
  EXPECT_TRUE(articles->GetByID(c, 1));
  EXPECT_TRUE(articles->GetWithTags(c, 1));
  // The seed took id 1, so this article gets id 2, which the update, the links and the deletions
  // below refer to.
  EXPECT_TRUE(articles->Add(c, a));
  EXPECT_TRUE(
      articles->Update(c, models::Article{.ID = 2, .URL = "v", .PublishTime = day(2024, 5, 2), .Text = "y"}));
  EXPECT_TRUE(tags->GetAllUsed(c));
  EXPECT_TRUE(tags->GetByURL(c, "seed"));
  EXPECT_TRUE(tags->GetByID(c, 1));
  EXPECT_TRUE(tags->GetAll(c));
  EXPECT_TRUE(tags->GetByArticleID(c, 1));
  EXPECT_TRUE(tags->IsUsed(c, 1));
  // Likewise becomes tag 2, renamed next and later linked to article 2.
  EXPECT_TRUE(tags->Add(c, models::Tag{.Tag = "Go", .URL = "go"}));
  EXPECT_TRUE(tags->Update(c, models::Tag{2, "Golang", "golang"}));
  // Lists of no, one and several ids are each passed, so any difference they make to the SQL is
  // part of the comparison.
  EXPECT_TRUE(links->Add(c, 2, {}));
  EXPECT_TRUE(links->Add(c, 2, {1, 2}));
  EXPECT_TRUE(links->Delete(c, 2, {}));
  EXPECT_TRUE(links->Delete(c, 2, {1}));
  EXPECT_TRUE(links->Delete(c, 2, {1, 2, 3}));
  EXPECT_TRUE(links->DeleteByArticleID(c, 2));
  EXPECT_TRUE(tags->Delete(c, 2));
  EXPECT_TRUE(articles->Delete(c, 2));
  EXPECT_TRUE(users->Add(c, "admin", "hash"));
  EXPECT_TRUE(users->Get(c, "admin"));
  EXPECT_TRUE(users->SetPassword(c, "admin", "other hash"));
  EXPECT_TRUE(system->Ping(c));
  EXPECT_TRUE(system->NotifyCacheFlush(c, "host/1/abc"));
  // Article 2 and tag 2 are gone by now; the calls from here on work with the seed rows, and an id
  // without a row, as in {1, 2}, is no error for a list read.
  EXPECT_TRUE(articles->GetFeed(c, 20));
  EXPECT_TRUE(articles->GetFeedByTagID(c, 1, 20));
  EXPECT_TRUE(articles->GetStamps(c));
  EXPECT_TRUE(articles->Search(c, "seed", 50));
  EXPECT_TRUE(tags->GetOfArticleByName(c, 1));
  EXPECT_TRUE(tags->GetLinksOfPublished(c, {1, 2}));
  EXPECT_TRUE(articles->ListAll(c));
  EXPECT_TRUE(articles->AddRedirect(c, "old", 1));
  EXPECT_TRUE(articles->GetRedirect(c, "old"));
  // Has to come before the read of the same old address, since a redirect that is not there is an
  // error.
  EXPECT_TRUE(tags->AddRedirect(c, "old", 1));
  EXPECT_TRUE(tags->GetRedirect(c, "old"));

  auto logged = testsupport::LoggedStatements(db().Name());
  ASSERT_TRUE(logged) << logged.error().Text();
  // What the fixture sent ends with the seed rows.
  const auto seed = std::find_if(logged->rbegin(), logged->rend(), [](const std::string& s) {
    return s.starts_with("INSERT INTO article (url, title");
  });
  ASSERT_NE(seed, logged->rend());
  // The base of a reverse iterator points one past the element found, so the copy starts with the
  // first statement after the seed.
  const std::vector<std::string> sent(seed.base(), logged->end());
  const std::string golden = BLOG_SOURCE_DIR "/internal/repositories/testdata/statements.golden";
  const std::vector<std::string> want = readLines(golden);
  ASSERT_FALSE(want.empty()) << "cannot read " << golden;
  if (sent != want) {
    // The four-iterator form stops at the end of the shorter list. If 40 statements were sent and
    // they equal the first 40 of 41 wanted, the report names statement 41.
    const auto [at, _] = std::mismatch(sent.begin(), sent.end(), want.begin(), want.end());
    std::string lines;
    // Prints the statements in the golden file's own layout, so that the two can be compared line
    // by line.
    for (const std::string& statement : sent) lines += statement + "\n";
    ADD_FAILURE() << "statement " << (at - sent.begin() + 1) << " differs from " << golden
                  << "; the statements sent, one a line:\n"
                  << lines;
  }
}

}  // namespace
}  // namespace repositories
