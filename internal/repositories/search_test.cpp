// Full-text search over the published articles, against a real PostgreSQL.
#include <gmock/gmock.h>

#include <random>
#include <string>
#include <vector>

#include "internal/repositories/repository_test.h"
#include "platform/base/testing/temp_dir.h"

namespace repositories {
namespace {

using models::SearchHit;

class SearchTest : public RepositoryTest {
 protected:
  void SetUp() override {
    // A fatal assertion only leaves the function it stands in, so without this wrapper the set-up
    // would go on after the base had failed.
    ASSERT_NO_FATAL_FAILURE(RepositoryTest::SetUp());
    repo_ = NewArticleRepository(pool());
  }

  // Stores one article; an empty preview goes in as null rather than as an empty string. All
  // articles share one publish time, so the date cannot account for the order the tests expect.
  void add(const std::string& url, const std::string& title, const std::string& preview,
           const std::string& text, bool active = true) {
    auto id = repo_->Add(
        ctx(), models::Article{.URL = url,
                               .Title = title,
                               .PublishTime = day(2024, 1, 1),
                               .Text = text,
                               .PreviewText = preview.empty() ? std::nullopt : std::optional(preview),
                               .IsActive = active});
    ASSERT_TRUE(id) << id.error().Text();
  }

  // Runs a search that is expected to succeed. A failure is recorded without stopping the test,
  // and the caller then gets an empty list.
  std::vector<SearchHit> search(std::string_view query, std::int64_t limit = 50) {
    auto hits = repo_->Search(ctx(), query, limit);
    EXPECT_TRUE(hits) << query << ": " << hits.error().Text();
    return hits.value_or(std::vector<SearchHit>{});
  }

  // Keeps the order of the hits, so ElementsAre on the result checks the ranking as well as the
  // set of articles.
  std::vector<std::string> found(std::string_view query) {
    std::vector<std::string> out;
    for (const SearchHit& hit : search(query)) out.push_back(hit.URL);
    return out;
  }

  std::unique_ptr<interfaces::ArticleRepository> repo_;
};

TEST_F(SearchTest, FindsWordFormsOfPublishedArticlesBestFirst) {
  // The articles go in with the weakest match first, so insertion order cannot pass for ranking.
  add("in-text", "Заметки о коде", "", "<p>Здесь одна <b>функция</b> среди прочего текста.</p>");
  add("in-title", "Функции высшего порядка", "", "<p>Про замыкания.</p>");
  add("in-preview", "Разное", "Анонс: функциями удобно", "<p>Текст.</p>");
  add("draft", "Функция в черновике", "", "<p>функция функция</p>", false);
  add("other", "Про базы данных", "", "<p>Индексы и планы.</p>");

  EXPECT_THAT(found("функции"), testing::ElementsAre("in-title", "in-preview", "in-text"))
      << "the title weighs most, then the preview; drafts never show";
  EXPECT_THAT(found("ФУНКЦИЯ"), testing::ElementsAre("in-title", "in-preview", "in-text"));
  EXPECT_THAT(found("индексах"), testing::ElementsAre("other"));
  // The text of "in-title" holds the excluded word in another form, so the minus drops it and
  // leaves the other two in their order.
  EXPECT_THAT(found("функция -замыкания"), testing::ElementsAre("in-preview", "in-text"));
  EXPECT_THAT(found("\"высшего порядка\""), testing::ElementsAre("in-title"));
  // This word stands only in the title of the inactive article, so a hit would mean that drafts
  // are searched.
  EXPECT_THAT(found("черновике"), testing::IsEmpty());
  EXPECT_THAT(found("b"), testing::IsEmpty()) << "markup is not indexed";
}

TEST_F(SearchTest, TheSnippetIsPlainTextWithOnlyTheMatchesMarked) {
  // The text carries the bytes \x01 and \x02, the same ones that mark a match in the snippet. They
  // must come back as spaces, or the reader of a snippet could not tell them from real marks.
  add("hostile", "Экранирование", "",
      "<p>Тег <b>&lt;script&gt;</b> и символы \x01 и \x02 рядом со словом экранирование, &amp; ещё "
      "</textarea> текст.</p>");
  const std::vector<SearchHit> hits = search("экранирования");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].Title, "Экранирование");
  EXPECT_EQ(hits[0].PublishTime, day(2024, 1, 1));
  // Each tag leaves a space beside the one already there, hence the double spaces around <script>,
  // while the escaped &lt;script&gt; and &amp; come back as plain characters. The marks enclose
  // the word form found in the text, not the form in the query.
  EXPECT_EQ(hits[0].Snippet,
            "Тег  <script>  и символы   и   рядом со словом \x01экранирование\x02, & ещё   текст");
  EXPECT_THAT(found("script"), testing::ElementsAre("hostile")) << "words after an escaped tag are indexed";
}

TEST_F(SearchTest, AnyQueryTextIsASearch) {
  add("a", "Обычная статья", "", "<p>Про C++ и Go: функции, каналы.</p>");
  // The seed is fixed and the engine's sequence is set by the C++ standard, so each run builds the
  // same junk and a failure can be repeated.
  std::mt19937 random(7);
  std::string junk;
  // Pieces are one or two bytes long, so the string ends at 4096 or 4097 bytes.
  while (junk.size() < 4096) {
    const char* pieces[] = {"\"", "&",  "!", ":*", "|", "(",  ")", "-",
                            "or", "  ", "'", "\\", "щ", "<>", "%", "ж"};
    junk += pieces[random() % std::size(pieces)];
  }
  const std::string queries[] = {"\"",       "\"\"",  "&",      "!",  ":*", "a:*",      "функ:*",
                                 "!функции", "& | !", "()",     "or", "-",  "-функции", "\"функции",
                                 "'",        "\\",    "и в на", junk, "C++"};
  // Only success counts here: a query made of operators may find nothing, but it must not come
  // back as a syntax error.
  for (const std::string& query : queries) EXPECT_TRUE(repo_->Search(ctx(), query, 50)) << query;
  // The only article holds the excluded word, so nothing is left to find.
  EXPECT_THAT(found("-функции"), testing::IsEmpty());
  EXPECT_THAT(found("функции:*"), testing::ElementsAre("a"));
}

TEST_F(SearchTest, AtMostTheLimit) {
  // Sixty articles match, more than either limit, so the sizes below come from the limit and not
  // from a lack of hits.
  for (int i = 0; i < 60; ++i)
    add("a" + std::to_string(i), "Статья " + std::to_string(i), "", "<p>поиск</p>");
  EXPECT_EQ(search("поиск").size(), 50u);
  EXPECT_EQ(search("поиск", 3).size(), 3u);
}

// What reached the server as the query of the last search.
std::string lastSearched(const std::string& database) {
  // Reads the server's log from the newest run back and stops at the first whose text is exactly
  // the search statement, passing over anything else logged since.
  auto runs = testsupport::LoggedRuns(database);
  EXPECT_TRUE(runs) << runs.error().Text();
  for (auto run = runs->rbegin(); runs && run != runs->rend(); ++run) {
    if (run->text == SearchStatement()) return run->parameters;
  }
  // This differs from any expected parameter list, so a search that never reached the server shows
  // up as a plain mismatch.
  return "<none>";
}

TEST_F(SearchTest, OnlyTheFirstEightWordsAreSearchedFor) {
  add("eight", "Восемь слов", "", "<p>один два три четыре пять шесть семь восемь</p>");
  const std::string eight = "один два три четыре пять шесть семь восемь";
  // Eight words and 22 fillers make thirty. The filler is not in the article, so searching for it
  // as well would lose the match checked at the end.
  std::string thirty = eight;
  for (int i = 0; i < 22; ++i) thirty += " лишнее";
  struct Case {
    const char* name;
    std::string query;
    std::string searched;
  };
  // The cut falls right after the eighth word. In the third case the hyphenated pair counts as two
  // and "or" as one, so "семь" is the eighth and the colon behind it goes too; with no ninth word,
  // as in the second case, the trailing dots stay. In the last case "C++" is one word, ß and ï do
  // not split theirs, and only "z" is dropped.
  const Case cases[] = {
      {"thirty words", thirty, eight},
      {"eight words, their marks kept", "один, два! три (четыре) пять шесть семь восемь...",
       "один, два! три (четыре) пять шесть семь восемь..."},
      {"the syntax around the words kept", "\"один два\" три-четыре -пять or шесть семь: девять десять",
       "\"один два\" три-четыре -пять or шесть семь"},
      {"other punctuation between words", "один—два—три—четыре—пять—шесть—семь—восемь—девять",
       "один—два—три—четыре—пять—шесть—семь—восемь"},
      {"Latin letters and digits", "a1 b2 Straße naïve go C++ x y z", "a1 b2 Straße naïve go C++ x y"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(repo_->Search(ctx(), c.query, 50)) << c.name;
    // The search just above is the newest one in the log, so these parameters belong to this case;
    // the limit is the second of them.
    EXPECT_EQ(lastSearched(db().Name()), "$1 = '" + c.searched + "', $2 = '50'") << c.name;
  }
  EXPECT_THAT(found(thirty), testing::ElementsAre("eight")) << "the words past the eighth do not count";
}

TEST_F(SearchTest, UsesTheIndexAmongTenThousandArticles) {
  std::string sql = platform::ReadFile(BLOG_SOURCE_DIR "/bench/content.sql");
  // Puts the article count in place of each ":n". The next find starts at the replacement, which
  // holds no ":n", so the loop moves on and ends.
  for (std::size_t n = sql.find(":n"); n != std::string::npos; n = sql.find(":n", n))
    sql.replace(n, 2, "10000");
  admin(sql);
  // PREPARE gives the statement's two parameters their types, and EXPLAIN plans the search without
  // running it. Both go in one call because a prepared statement exists only in the session that
  // made it.
  const std::string plan = admin("PREPARE search(text, bigint) AS " + std::string(SearchStatement()) +
                                 "; EXPLAIN (FORMAT JSON) EXECUTE search('заметки 9999', 50)");
  // The planner may prefer a sequential scan on a small table, so the index is looked for only
  // with this many rows.
  EXPECT_THAT(plan, testing::HasSubstr("\"Index Name\": \"article_search_vector_idx\"")) << plan;
  EXPECT_THAT(found("заметки 9999"), testing::ElementsAre("article-9999"));
}

}  // namespace
}  // namespace repositories
