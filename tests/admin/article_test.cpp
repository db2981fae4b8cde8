// The article editor through the real server, a real PostgreSQL and the real
// templates.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/tmpl/engine.h"
#include "tests/admin/admin.h"

namespace admintest {
namespace {

using testing::HasSubstr;
using testing::Not;

// The tests look for this text together with status 500.
constexpr const char* kInternalError = "Внутренняя ошибка сервера, идем исправлять...";
// The markup of the apply button, which tells the two forms apart: the tests expect it when
// editing and not when adding.
constexpr const char* kApply = R"(name="action" value="apply")";

// Each test begins signed in, over a fresh database with the three articles of kContent: first and
// second published, draft not.
class ArticleEditorTest : public AdminTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(AdminTest::SetUp());
    ASSERT_NO_FATAL_FAILURE(signIn());
  }

  // A valid form for a new published article, with `extra` fields after it.
  static Fields article(const std::string& url, const Fields& extra = {}) {
    // Tests overwrite fields by position, 0 for the title and 5 for the publish time, so new
    // fields belong at the end.
    Fields fields = {{"title", "Новая статья"}, {"image", "/img/new.svg"}, {"url", url},
                     {"text", "Текст новой"},   {"is_active", "true"},     {"publish_time", "2024-07-01"},
                     {"preview_text", ""},      {"meta_keywords", "ключ"}, {"meta_description", ""}};
    fields.insert(fields.end(), extra.begin(), extra.end());
    return fields;
  }

  // Queries the id at the moment of the call, so the article must still exist under this URL.
  std::string editPath(const std::string& url) const { return "/admin/article/edit/" + id("article", url); }
};

TEST_F(ArticleEditorTest, ListShowsEveryArticle) {
  const auto page = get("/admin");
  EXPECT_EQ(page.status, 200);
  for (const char* title : {"Первая", "Вторая", "Черновик"}) EXPECT_THAT(page.body, HasSubstr(title));
  // The closing quote keeps an id from matching as the start of a longer one, as 3 would in 30.
  EXPECT_THAT(page.body, HasSubstr(R"(href="/admin/article/edit/)" + id("article", "draft") + "\""));
}

// The names come from an array of the database's text form: whatever they
// hold comes back as stored, in the list's order.
TEST_F(ArticleEditorTest, ListShowsEachArticlesTagNamesWhateverTheyHold) {
  // These names have a meaning in an array's text form: a blank, the word NULL, a comma, a quote,
  // braces, a backslash and an empty string. In LIKE, "_" stands for one character, so 't_' picks
  // t1 to t7 and none of the tags of kContent. With its earlier link to go, the article ends up
  // with eight names.
  sql("INSERT INTO tag (tag, url) VALUES (' ', 't1'), ('NULL', 't2'), ('a,b', 't3'), ('q\"t', 't4'), "
      "('{x}', 't5'), ('\\ <b>', 't6'), ('', 't7');"
      "INSERT INTO article_tag (article_id, tag_id) SELECT a.id, t.id FROM article a, tag t "
      "WHERE a.url = 'second' AND t.url LIKE 't_'");
  // The database sorts the expected names itself, so the test does not depend on its collation.
  // The separator must occur in none of the names.
  const std::string stored =
      sql("SELECT string_agg(t.tag, '|' ORDER BY t.tag) FROM article_tag l JOIN tag t ON t.id = l.tag_id "
          "JOIN article a ON a.id = l.article_id WHERE a.url = 'second'");
  std::string shown;
  // Uses <= so that an empty last name is not lost: for "a|" the second round starts at 2, the
  // size, and yields "". Each round moves past the bar, so the loop ends once from exceeds the
  // size.
  for (std::size_t from = 0; from <= stored.size();) {
    const std::size_t bar = std::min(stored.find('|', from), stored.size());
    // The comma depends on the position, not on shown being empty, so an empty first name still
    // counts: "|Go" becomes ", Go".
    shown += (from > 0 ? ", " : "") + platform::tmpl::HTMLEscape(stored.substr(from, bar - from));
    from = bar + 1;
  }
  const auto page = get("/admin");
  EXPECT_EQ(page.status, 200);
  EXPECT_THAT(page.body, HasSubstr("<span class=\"tag-names\">" + shown + "</span>")) << stored;
}

TEST_F(ArticleEditorTest, AddingShowsFieldAndUniquenessMessages) {
  const auto form = get("/admin/article/add");
  EXPECT_EQ(form.status, 200);
  EXPECT_THAT(form.body, HasSubstr("<h1>Добавление статьи</h1>"));
  EXPECT_THAT(form.body, Not(HasSubstr(kApply)));

  // Filled beforehand so that the last check can tell whether a refused form flushed the cache.
  warmCache();
  // Two faults at once, a taken URL and an empty title, show that one answer carries both
  // messages.
  Fields fields = article("first", {{"tag", id("tag", "rust")}});
  fields[0].second = "";
  const auto page = post("/admin/article/add", fields);
  EXPECT_EQ(page.status, 200);
  EXPECT_THAT(page.body,
              HasSubstr(R"(<p class="field-error" id="title-error">Название обязательное поле</p>)"));
  EXPECT_THAT(page.body,
              HasSubstr(R"(<p class="field-error" id="url-error">Статья с данным URL уже существует</p>)"));
  EXPECT_THAT(page.body, Not(HasSubstr(kApply)));
  EXPECT_EQ(CheckedTags(page.body), std::set<std::string>{id("tag", "rust")}) << "the submitted marks stay";
  EXPECT_EQ(sql("SELECT count(*) FROM article"), "3");
  EXPECT_TRUE(cached()) << "nothing changed";
}

TEST_F(ArticleEditorTest, AddingStoresTheArticleAndItsTagsThenFlushes) {
  warmCache();
  const auto response =
      post("/admin/article/add", article("new", {{"tag", id("tag", "go")}, {"tag", id("tag", "rust")}}));
  EXPECT_EQ(response.status, 302);
  EXPECT_EQ(response.Header("Location"), "/admin");
  // concat_ws skips NULL arguments, so the columns expected to be NULL are asked about with IS
  // NULL, which prints "t". The form sent both as empty strings, and they are stored as NULL.
  EXPECT_EQ(sql("SELECT concat_ws('|', title, publish_time::date, is_active, image, preview_text IS NULL, "
                "meta_keywords, "
                "meta_desc IS NULL) FROM article WHERE url = 'new'"),
            "Новая статья|2024-07-01|t|/img/new.svg|t|ключ|t");
  EXPECT_EQ(links("new"), "go,rust");
  EXPECT_FALSE(cached());
  // The cache held the page without this article, so only a flush lets it appear here.
  EXPECT_THAT(blog_->Get("/").body, HasSubstr("Новая статья")) << "the home page shows it at once";
}

TEST_F(ArticleEditorTest, EditingShowsTheStoredArticle) {
  // The id is queried before the request, so that query cannot come between the page's statements
  // and the end of the log.
  const std::string path = editPath("first");
  const auto page = get(path);
  EXPECT_EQ(page.status, 200);
  auto statements = testsupport::LoggedStatements(db_->Name());
  ASSERT_TRUE(statements) << statements.error().Text();
  // Guards the end() - 4 below, which would be invalid in a shorter log.
  ASSERT_GE(statements->size(), 4u);
  EXPECT_EQ(std::vector<std::string>(statements->end() - 4, statements->end()),
            (std::vector<std::string>{
                "SELECT id, url, publish_time, title, image, text, preview_text, meta_keywords, meta_desc, "
                "is_active FROM article WHERE id = $1 LIMIT 1",
                "SELECT t.id, t.url, t.tag FROM article_tag at, tag t WHERE t.id = at.tag_id AND "
                "at.article_id = $1",
                "SELECT id, url, tag FROM tag", "SELECT markdown FROM article WHERE id = $1"}))
      << "the article, its tags, every tag and its source, in one batch";

  EXPECT_THAT(page.body, HasSubstr("<h1>Редактирование статьи</h1>"));
  EXPECT_THAT(page.body, HasSubstr(R"(name="title" type="text" value="Первая")"));
  EXPECT_THAT(page.body, HasSubstr(R"(value="2024-05-01")"));
  EXPECT_THAT(page.body, HasSubstr(kApply));
  EXPECT_EQ(CheckedTags(page.body), (std::set<std::string>{id("tag", "go"), id("tag", "sql")}));

  // A method that is neither GET nor POST still gets 200, but a page with a notice in place of the
  // form.
  const auto other = blog_->Fetch({.method = "PUT", .path = path, .headers = {{"Cookie", cookie_}}});
  EXPECT_EQ(other.status, 200);
  EXPECT_THAT(other.body, HasSubstr("Для этого запроса форма не показывается.")) << "no form";
}

TEST_F(ArticleEditorTest, ApplyStoresKeepsTheUrlUpdatesLinksAndStays) {
  warmCache();
  const std::string path = editPath("first");
  // The article starts with go and sql and is sent sql and rust, so one link is new, one is
  // dropped and one stays.
  const std::string sqlTag = id("tag", "sql"), rust = id("tag", "rust");
  const auto page = post(path, article("first", {{"tag", sqlTag}, {"tag", rust}, {"action", "apply"}}));
  EXPECT_EQ(page.status, 200);
  EXPECT_THAT(page.body, Not(HasSubstr("field-error"))) << "its own URL is not taken";
  EXPECT_THAT(page.body, HasSubstr(kApply));
  EXPECT_THAT(page.body, HasSubstr(R"(name="title" type="text" value="Новая статья")"));
  EXPECT_EQ(CheckedTags(page.body), (std::set<std::string>{sqlTag, rust}));
  EXPECT_EQ(sql("SELECT title FROM article WHERE url = 'first'"), "Новая статья");
  EXPECT_EQ(links("first"), "rust,sql");
  EXPECT_FALSE(cached());

  // The one new link is added, then the one dropped link is deleted; sql is left alone.
  auto statements = testsupport::LoggedStatements(db_->Name());
  ASSERT_TRUE(statements);
  std::vector<std::string> writes;
  for (const std::string& s : *statements) {
    // Comparing the whole filtered list checks the order of the writes and also that no further
    // link was written, such as a repeated insert for sql.
    if (s.starts_with("INSERT INTO article_tag") || s.starts_with("DELETE FROM article_tag"))
      writes.push_back(s);
  }
  EXPECT_EQ(writes,
            (std::vector<std::string>{"INSERT INTO article_tag (article_id,tag_id) VALUES ($1,$2)",
                                      "DELETE FROM article_tag WHERE article_id = $1 AND tag_id IN ($2)"}));
}

TEST_F(ArticleEditorTest, SavingRedirectsToTheList) {
  struct Case {
    const char* name;
    Fields extra;
  };
  // All cases save the same article. The first removes its link to go, so the later ones show that
  // no link comes back. The URL stays the same, which lets editPath find the article each time.
  for (const Case& c :
       {Case{"save", {{"action", "save"}}}, Case{"no action", {}}, Case{"empty action", {{"action", ""}}}}) {
    const auto response = post(editPath("second"), article("second", c.extra));
    EXPECT_EQ(response.status, 302) << c.name;
    EXPECT_EQ(response.Header("Location"), "/admin") << c.name;
    EXPECT_EQ(links("second"), "") << c.name << ": no tag marked";
  }
  EXPECT_EQ(sql("SELECT title FROM article WHERE url = 'second'"), "Новая статья");
}

TEST_F(ArticleEditorTest, TakenUrlOnEditIsRefused) {
  // The URL belongs to another article here, unlike in the apply test, where an article keeps its
  // own.
  const auto page = post(editPath("second"), article("first"));
  EXPECT_EQ(page.status, 200);
  EXPECT_THAT(page.body, HasSubstr("Статья с данным URL уже существует"));
  // The form's title is different, so the old one shows that nothing was written.
  EXPECT_EQ(sql("SELECT title FROM article WHERE url = 'second'"), "Вторая");
}

// A tag deleted between showing the form and saving it makes the link
// insert fail after the article's own statement; that one is undone too.
TEST_F(ArticleEditorTest, BadTagOrDateOrAVanishedTagEndsInTheErrorPageAndStoresNothing) {
  struct Case {
    const char* name;
    std::string path;
    Fields form;
  };
  // The empty title alone would bring back the form with a message; the malformed tag takes
  // precedence and leads to the error page.
  Fields withFieldError = article("new", {{"tag", "abc"}});
  withFieldError[0].second = "";
  Fields badDate = article("new");
  // Day first, where article() sends year-month-day as in 2024-07-01.
  badDate[5].second = "01.07.2024";
  // Creating and deleting a tag gives a well-formed id that surely has no row, so the form passes
  // as far as the link insert.
  const std::string vanished = sql("INSERT INTO tag (tag, url) VALUES ('Удалённый', 'gone') RETURNING id");
  sql("DELETE FROM tag WHERE id = " + vanished);
  for (const Case& c : {
           Case{"add, tag not an integer", "/admin/article/add", article("new", {{"tag", "abc"}})},
           Case{"add, tag not an integer beside a field error", "/admin/article/add", withFieldError},
           Case{"add, bad date", "/admin/article/add", badDate},
           Case{"add, a vanished tag", "/admin/article/add", article("new", {{"tag", vanished}})},
           Case{"edit, tag not an integer", editPath("second"), article("second", {{"tag", "1.5"}})},
           Case{"edit, bad date", editPath("second"), badDate},
           Case{"edit, a vanished tag", editPath("second"), article("second", {{"tag", vanished}})},
       }) {
    // Done for each case, so that the check at its end speaks of this request alone.
    warmCache();
    const auto page = post(c.path, c.form);
    EXPECT_EQ(page.status, 500) << c.name;
    EXPECT_THAT(page.body, HasSubstr(kInternalError)) << c.name;
    // Puts the whole table into one string, so a stray new article would show as a fourth entry
    // and a changed one as a different text. badDate carries the URL new, which would show as well
    // if the edit were stored.
    EXPECT_EQ(sql("SELECT string_agg(concat_ws('|', url, title, text, publish_time::date, is_active), ',' "
                  "ORDER BY id) FROM article"),
              "first|Первая|Текст первой|2024-05-01|t,second|Вторая|Текст второй|2024-03-01|t,"
              "draft|Черновик|Текст черновика|2024-06-01|f")
        << c.name;
    EXPECT_EQ(links("second"), "go") << c.name;
    EXPECT_TRUE(cached()) << c.name;
  }
}

TEST_F(ArticleEditorTest, MissingArticleIsNotFound) {
  const std::string edit = "/admin/article/edit/999999", remove = "/admin/article/delete/999999";
  // The requests run while the list is built, all four before the first check. The POST to the
  // edit page has no title, yet the answer is 404 and not a form with messages.
  for (const auto& [request, page] : std::vector<std::pair<std::string, testsupport::HttpResponse>>{
           {"GET " + edit, get(edit)},
           {"POST " + edit, post(edit, {})},
           {"GET " + remove, get(remove)},
           {"POST " + remove, post(remove, {})},
       }) {
    EXPECT_EQ(page.status, 404) << request;
    EXPECT_THAT(page.body, HasSubstr("Запрашиваемая вами страница не найдена")) << request;
  }
}

TEST_F(ArticleEditorTest, DeletingAsksThenRemovesLinksThenTheArticle) {
  // Taken before the deletion, since afterwards the id could no longer be looked up.
  const std::string path = "/admin/article/delete/" + id("article", "first");
  const auto page = get(path);
  EXPECT_EQ(page.status, 200);
  EXPECT_THAT(page.body, HasSubstr("Удалить статью «Первая»"));
  EXPECT_EQ(sql("SELECT count(*) FROM article"), "3") << "asking changes nothing";

  warmCache();
  const auto response = post(path, {});
  EXPECT_EQ(response.status, 302);
  EXPECT_EQ(response.Header("Location"), "/admin");
  EXPECT_EQ(sql("SELECT count(*) FROM article WHERE url = 'first'"), "0");
  // kContent makes three links, two of them from first; the one left joins second and go.
  EXPECT_EQ(sql("SELECT count(*) FROM article_tag"), "1");
  EXPECT_FALSE(cached());
  EXPECT_THAT(blog_->Get("/").body, Not(HasSubstr("Первая")));

  auto statements = testsupport::LoggedStatements(db_->Name());
  ASSERT_TRUE(statements);
  const auto first = std::ranges::find(*statements, "DELETE FROM article_tag WHERE article_id = $1");
  // The range below begins one element before the match, so the match must not be the first
  // statement.
  ASSERT_NE(first, statements->begin());
  // Covers a missing statement too: find then returns end(), the distance is 0 and the test stops
  // before first + 4 is formed.
  ASSERT_GE(statements->end() - first, 4);
  EXPECT_EQ(
      std::vector<std::string>(first - 1, first + 4),
      (std::vector<std::string>{"BEGIN", "DELETE FROM article_tag WHERE article_id = $1",
                                "DELETE FROM article WHERE id = $1", "SELECT pg_notify($1, $2)", "COMMIT"}))
      << "one transaction, which tells the other instances to flush their caches";
}

}  // namespace
}  // namespace admintest
